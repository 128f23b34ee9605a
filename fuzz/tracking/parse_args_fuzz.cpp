// Flat property texts of any bytes: the parse keeps to the text and never
// yields a key or value holding a separator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KqProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto table = ParseArgs(text.c_str());
  for (const auto& [key, value] : table) {
    for (const std::string* part : {&key, &value})
      if (part->find("#L#") != std::string::npos || part->find("*F*") != std::string::npos) abort();
    if (key.size() + value.size() + 3 > size) abort();
  }
  return 0;
}
