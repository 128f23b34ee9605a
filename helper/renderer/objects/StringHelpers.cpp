#include "StringHelpers.h"

namespace quorvel::renderer {

std::vector<std::string> SplitString(const char* text, size_t length, char separator, size_t limit) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  size_t start = 0;
  size_t cuts = 0;
  for (size_t i = 0; i < length && cuts < limit; ++i) {
    if (text[i] != separator) continue;
    pieces.emplace_back(text + start, i - start);
    start = i + 1;
    ++cuts;
  }
  if (cuts == 0) {
    pieces.emplace_back(text, length);
  } else if (start < length) {
    pieces.emplace_back(text + start, length - start);
  }
  return pieces;
}

uint32_t HashString(const char* text) {
  uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    hash ^= *p;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace quorvel::renderer
