// UTF-8 and UTF-16 conversions of any input: UTF-8 without NUL that converts
// comes back byte for byte when it was well-formed; any UTF-16 converts to
// UTF-8 that converts back to the same units (lone surrogates as U+FFFD).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SdkText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int status = 0;
  const std::u16string wide = Util::Utf8ToUtf16(text, &status);
  if (wide.find(u'\0') != std::u16string::npos) abort();
  const std::string back = Util::Utf16ToUtf8(wide, &status);
  // Ill-formed input turned into U+FFFD: converting again is stable.
  if (Util::Utf16ToUtf8(Util::Utf8ToUtf16(back)) != back) abort();
  if (wide.find(u'\uFFFD') == std::u16string::npos && back != text.substr(0, text.find('\0'))) abort();

  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  const std::string narrow = Util::Utf16ToUtf8(units, &status);
  const std::u16string again = Util::Utf8ToUtf16(narrow, &status);
  const std::u16string upToNul = units.substr(0, units.find(u'\0'));
  if (again.size() != upToNul.size()) abort();
  for (size_t i = 0; i < again.size(); i++) {
    const bool surrogate = upToNul[i] >= 0xD800 && upToNul[i] <= 0xDFFF;
    if (again[i] != upToNul[i] && !(surrogate && again[i] == u'\uFFFD')) abort();
  }
  return 0;
}
