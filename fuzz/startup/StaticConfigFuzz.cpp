// The version file as the helper reads it: code page 936 decoding, the text
// search for the two items, and the UTF-8/UTF-16 conversions the values go
// through afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "InstallEnv.h"
#include "StringUtil.h"
#include "win/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto text = win::MultiByteToWide(win::kCodePageGbk, bytes);
  if (!text) abort();
  std::u16string version, name;
  quorvel::ExtractStaticConfig(*text, &version, &name);
  std::u16string channel = quorvel::ChannelForProgramName(name);
  if (channel != u"beta" && channel != u"rc" && channel != u"release") abort();

  // A well-formed conversion round-trips; an ill-formed one never claims to.
  std::u16string wide;
  bool wellFormed = quorvel::Utf8ToUtf16Text(bytes.data(), bytes.size(), &wide);
  std::string back;
  if (quorvel::Utf16ToUtf8Text(wide.data(), wide.size(), &back) != true) abort();
  if (wellFormed && back != bytes) abort();
  quorvel::AppendPathComponent(version, name);
  return 0;
}
