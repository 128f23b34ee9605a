#include "StringUtil.h"

#include <cstdio>
#include <memory>

#include "win/Text.h"

namespace quorvel {
namespace {

constexpr size_t kFirstAttempt = 1024;
constexpr size_t kLargestText = 32u * 1024 * 1024;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendPrintf(std::string& out, const char* format, va_list args) {
  char buffer[kFirstAttempt];
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<size_t>(length) < kFirstAttempt) {
    out.append(buffer, static_cast<size_t>(length));
    return;
  }
  while (true) {
    size_t size = static_cast<size_t>(length) + 1;
    if (size > kLargestText) return;
    std::unique_ptr<char[]> big(new char[size]());
    va_copy(copy, args);
    int result = vsnprintf(big.get(), size, format, copy);
    va_end(copy);
    if (result < 0) return;
    if (static_cast<size_t>(result) < size) {
      out.append(big.get(), static_cast<size_t>(result));
      return;
    }
    length = result;
  }
}

std::string PrintfToString(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendPrintf(out, format, args);
  va_end(args);
  return out;
}

bool IsPlainAscii(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

bool IsPlainAscii(const char16_t* units, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (units[i] >= 0x80) return false;
  }
  return true;
}

// One code point per step. A lead byte announces its continuation bytes; an
// ill-formed sequence becomes one U+FFFD covering the lead and the
// continuation bytes that follow it, at most as many as announced.
bool Utf8ToUtf16Text(const char* bytes, size_t length, std::u16string* out) {
  out->clear();
  if (length > 0) out->reserve(static_cast<unsigned char>(bytes[0]) < 0x80 ? length : length / 2);
  bool wellFormed = true;
  size_t i = 0;
  auto isContinuation = [&](size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  while (i < length) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    size_t announced;
    char32_t cp;
    if (lead >= 0xC0 && lead <= 0xDF) { announced = 1; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { announced = 2; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF7) { announced = 3; cp = lead & 0x07; }
    else if (lead >= 0xF8 && lead <= 0xFB) { announced = 4; cp = 0; }
    else if (lead == 0xFC || lead == 0xFD) { announced = 5; cp = 0; }
    else {  // a continuation byte without a lead, 0xFE or 0xFF
      out->push_back(win::kReplacementChar);
      wellFormed = false;
      ++i;
      continue;
    }
    size_t continuation = 0;
    while (continuation < announced && i + 1 + continuation < length && isContinuation(i + 1 + continuation)) {
      ++continuation;
    }
    bool ok = continuation == announced && announced <= 3;
    if (ok) {
      for (size_t k = 1; k <= announced; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      static const char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
      ok = cp >= kShortest[announced] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
      } else {
        out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      }
    } else {
      out->push_back(win::kReplacementChar);
      wellFormed = false;
    }
    i += 1 + continuation;
  }
  return wellFormed;
}

bool Utf16ToUtf8Text(const char16_t* units, size_t length, std::string* out) {
  out->clear();
  if (length > 0) out->reserve(units[0] < 0x80 ? length : length * 3);
  bool wellFormed = true;
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = win::kReplacementChar;
        wellFormed = false;
      }
    }
    AppendUtf8(out, cp);
  }
  return wellFormed;
}

std::u16string WidenUtf8(const std::string& utf8) {
  if (IsPlainAscii(utf8.data(), utf8.size())) return std::u16string(utf8.begin(), utf8.end());
  std::u16string out;
  Utf8ToUtf16Text(utf8.data(), utf8.size(), &out);
  return out;
}

std::string NarrowToUtf8(const std::u16string& utf16) {
  if (IsPlainAscii(utf16.data(), utf16.size())) {
    std::string out;
    out.reserve(utf16.size());
    for (char16_t c : utf16) out.push_back(static_cast<char>(c));
    return out;
  }
  std::string out;
  Utf16ToUtf8Text(utf16.data(), utf16.size(), &out);
  return out;
}

bool WideToUtf8System(const std::u16string& in, std::string* out) {
  *out = in.empty() ? std::string() : win::Utf16ToUtf8(in);
  return true;
}

std::u16string PathFromUtf8(const std::string& utf8) {
  std::u16string path = WidenUtf8(utf8);
  size_t zero = path.find(u'\0');
  if (zero != std::u16string::npos) path.resize(zero);
  return path;
}

std::string PathToUtf8(const std::u16string& path) { return NarrowToUtf8(path); }

int DriveLetterEnd(const std::u16string& path) {
  if (path.size() >= 2 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
      path[1] == u':') {
    return 1;
  }
  return -1;
}

// Walks back over trailing separators. At the root the separators right at
// the start (or right after a drive) are kept as they matter there: one
// stays, a pair (a network prefix) stays whole, a longer run becomes one.
void TrimTrailingSeparators(std::u16string* path) {
  const size_t start = static_cast<size_t>(DriveLetterEnd(*path) + 2);
  size_t pos = path->size();
  size_t lastRemoval = 0;  // 0: none yet
  while (pos > start && IsSeparator((*path)[pos - 1])) {
    if (pos == start + 1 && IsSeparator((*path)[start - 1]) && lastRemoval != start + 2) break;
    lastRemoval = pos;
    path->pop_back();
    --pos;
  }
}

std::u16string AppendPathComponent(const std::u16string& path, const std::u16string& component) {
  std::u16string c = component.substr(0, component.find(u'\0'));
  if (path == u".") return c;
  std::u16string copy = path.substr(0, path.find(u'\0'));
  TrimTrailingSeparators(&copy);
  if (!c.empty() && !copy.empty() && !IsSeparator(copy.back()) &&
      static_cast<int>(copy.size()) != DriveLetterEnd(copy) + 1) {
    copy.push_back(kPathSeparator);
  }
  copy += c;
  return copy;
}

std::u16string AppendAsciiPathComponent(const std::u16string& path, const char* component, size_t length) {
  std::u16string wide;
  wide.reserve(length);
  for (size_t i = 0; i < length; ++i) wide.push_back(static_cast<unsigned char>(component[i]));
  return AppendPathComponent(path, wide);
}

}  // namespace quorvel
