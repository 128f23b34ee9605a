// Base64 decoding of any text: never reads or writes out of bounds, yields
// at most three bytes per four characters, and whatever it yields encodes
// (flat and line-broken) back to text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SdkText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string bytes = Util::Base64Decode(text);
  if (bytes.size() > size / 4 * 3 + 2) abort();
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  if (Util::Base64Decode(Util::Base64EncodeFlat(raw, bytes.size())) != bytes) abort();
  if (Util::Base64Decode(Util::Base64Encode(bytes)) != bytes) abort();
  // The input read as bytes: the line-broken form round-trips too.
  if (Util::Base64Decode(Util::Base64Encode(text)) != text) abort();
  return 0;
}
