// Text conversions inside the layer: UTF-8, UTF-16 and the engine's internal
// encoding (each UTF-16 code unit encoded on its own as 1 to 3 bytes, so lone
// surrogates survive and script string lengths stay UTF-16 lengths).
#pragma once

#include <string>
#include <string_view>

namespace cefstandin {

std::string Utf16ToEngine(std::u16string_view s);
// Writes the engine form of s at out, which has room for 3 * s.size() + 1
// bytes; returns the bytes written.
size_t Utf16ToEngineAt(std::u16string_view s, char* out);
std::u16string EngineToUtf16(std::string_view bytes);
// Escapes text for a JSON string literal body (UTF-8 in, UTF-8 out; control
// characters and lone surrogates as \u escapes).
std::string JsonEscape(std::u16string_view s);

}  // namespace cefstandin
