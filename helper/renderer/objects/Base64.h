// The helper's Base64 codec (RFC 4648 standard alphabet, "=" padding, no
// line breaks), used wherever binary data crosses into script strings.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::renderer {

// 4 * ceil(n / 3) characters for n bytes.
std::string EncodeBase64(std::string_view bytes);

// The bytes, or an empty string when the text is not acceptable: a length
// that is not a multiple of 4, any character outside the alphabet, or
// padding anywhere but the end of the last group. Bits of the last
// character beyond the decoded bytes are ignored.
std::string DecodeBase64(std::string_view text);

}  // namespace quorvel::renderer
