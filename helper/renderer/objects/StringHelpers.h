// Small text helpers of the helper program that the conference add-on uses:
// cutting a byte string at a separator and the 32-bit FNV-1a hash of a text.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::renderer {

// Pieces of text[0, length) between separators, at most `limit` cuts.
// A null text gives no piece; a text without a cut is its one piece (even
// when empty); a text ending with the separator gets no empty last piece.
std::vector<std::string> SplitString(const char* text, size_t length, char separator, size_t limit);

// FNV-1a over the bytes of a NUL-terminated text (the NUL not hashed).
uint32_t HashString(const char* text);

}  // namespace quorvel::renderer
