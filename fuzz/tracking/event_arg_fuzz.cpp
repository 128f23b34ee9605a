// App-monitor argument texts of any bytes: every pair found is a whole
// piece of the text between separators, and no key or value holds one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MonitorEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const KqPC::PropertyMap map = ParseEventArg(text);
  for (const auto& [key, value] : map) {
    for (const std::string* part : {&key, &value})
      if (part->find("#L#") != std::string::npos || part->find("*F*") != std::string::npos) abort();
    // Each pair is one whole piece between separators.
    const std::string piece = key + "*F*" + value;
    bool whole = false;
    for (size_t at = text.find(piece); at != std::string::npos && !whole; at = text.find(piece, at + 1))
      whole = (at == 0 || (at >= 3 && text.compare(at - 3, 3, "#L#") == 0)) &&
              (at + piece.size() == text.size() || text.compare(at + piece.size(), 3, "#L#") == 0);
    if (!whole) abort();
  }
  return 0;
}
