// The registry's key-file reader: a file left by another process, a crash or
// a hand edit is outside input. A parsed file must serialize back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "win/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  win::RegistryKeyFile file;
  if (win::RegistryParseKeyFile(bytes, &file) && win::RegistrySerializeKeyFile(file) != bytes) abort();
  return 0;
}
