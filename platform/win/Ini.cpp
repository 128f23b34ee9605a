#include "win/Ini.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "win/Text.h"

namespace win {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::u16string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

std::optional<std::u16string_view> FindValue(std::u16string_view text, std::u16string_view section,
                                             std::u16string_view key) {
  section = Trim(section);
  key = Trim(key);
  bool inSection = false;
  bool seenSection = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      std::u16string_view name = Trim(line.substr(1, close == std::u16string_view::npos ? line.size() - 1 : close - 1));
      if (inSection) return std::nullopt;  // the first matching section is the one read
      inSection = !seenSection && EqualsIgnoringAsciiCase(name, section);
      seenSection = seenSection || inSection;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (!EqualsIgnoringAsciiCase(Trim(line.substr(0, eq)), key)) continue;
    std::u16string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::u16string Bounded(std::u16string_view value, size_t bufferSize) {
  if (bufferSize == 0) return std::u16string();
  return std::u16string(value.substr(0, bufferSize - 1));
}

std::u16string DefaultValue(std::u16string_view defaultValue, size_t bufferSize) {
  while (!defaultValue.empty() && defaultValue.back() == u' ') defaultValue.remove_suffix(1);
  return Bounded(defaultValue, bufferSize);
}

}  // namespace

std::u16string GetPrivateProfileStringFromBytes(std::u16string_view section, std::u16string_view key,
                                                std::u16string_view defaultValue, size_t bufferSize,
                                                std::string_view fileBytes) {
  std::u16string text = DecodeFile(fileBytes);
  auto value = FindValue(text, section, key);
  if (!value) return DefaultValue(defaultValue, bufferSize);
  return Bounded(*value, bufferSize);
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t bufferSize,
                                       const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return DefaultValue(defaultValue, bufferSize);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return GetPrivateProfileStringFromBytes(section, key, defaultValue, bufferSize, bytes);
}

}  // namespace win
