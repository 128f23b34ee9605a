// Arbitrary bytes as Base64 text. The input is copied into a buffer of its
// exact size so that any read past its end is caught by the sanitizers; a
// text that decodes must survive a round trip through the encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  const std::string decoded = quorvel::renderer::DecodeBase64(std::string_view(text.get(), size));
  if (decoded.empty()) return 0;
  if (size % 4 != 0 || decoded.size() > size / 4 * 3 || decoded.size() + 2 < size / 4 * 3) std::abort();
  const std::string encoded = quorvel::renderer::EncodeBase64(decoded);
  if (encoded.size() != size || quorvel::renderer::DecodeBase64(encoded) != decoded) std::abort();
  return 0;
}
