// The drawing engine's Base64 decoder over record texts from other endpoints:
// the output never exceeds three bytes per four characters, and a text the
// encoder wrote decodes back to its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CBase64 coder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (coder.Decode(text).size() > (size + 3) / 4 * 3) abort();
  std::u16string wide(text.begin(), text.end());
  coder.DecodeText(wide);

  // The bytes as a record array, with the first byte choosing a line length.
  const int lineLength = size > 0 ? data[0] % 80 : 0;
  std::string encoded;
  coder.Encode(data, size, lineLength, encoded);
  const std::vector<uint8_t> back = coder.Decode(encoded);
  if (back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) abort();
  return 0;
}
