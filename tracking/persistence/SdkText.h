// The SDK's text codings: UTF-8 and UTF-16, two Base64 forms,
// percent-encoding, digest hex, splitting and replacing.
//
// Texts are UTF-8 std::string, UTF-16 is std::u16string. Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Util {

// Ill-formed input becomes U+FFFD. The result ends at the first NUL unit.
// status (when given) is 0, or -1 when a non-empty input yields no unit.
std::u16string Utf8ToUtf16(const std::string& utf8, int* status = nullptr);
std::string Utf16ToUtf8(const std::u16string& utf16, int* status = nullptr);

// 32 upper-case hex digits of a 16-byte digest; empty for null.
std::string Md5DigestToHex(const unsigned char* digest);

// RFC 4648 Base64 with CR LF after every 76 characters; an input of a
// multiple of 57 bytes ends with CR LF, and the pad characters come after
// a final CR LF.
std::string Base64Encode(const std::string& bytes);
// RFC 4648 Base64 on one line.
std::string Base64EncodeFlat(const unsigned char* bytes, size_t length);
// Skips every character outside the alphabet, stops at the first "=";
// empty on a malformed group.
std::string Base64Decode(const std::string& text);

// Percent-encoding with upper-case hex; letters, digits, "_" and "-" stay,
// "." stays with keepDot, a space becomes "+" with spaceAsPlus.
std::string UrlEncode(const std::string& text, bool keepDot, bool spaceAsPlus);

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement);
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

}  // namespace Util
