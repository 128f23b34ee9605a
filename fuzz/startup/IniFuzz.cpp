// The initialisation-file reader over arbitrary bytes: any result must fit
// the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "win/Ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (size_t buffer : {size_t{0}, size_t{1}, size_t{100}}) {
    std::u16string value = win::GetPrivateProfileStringFromBytes(u"Common", u"Version", u"", buffer, bytes);
    if (buffer > 0 ? value.size() >= buffer : !value.empty()) abort();
  }
  return 0;
}
