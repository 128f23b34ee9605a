// Call and request identifiers: a fresh random GUID written as 32 upper-case
// hexadecimal digits, without braces or dashes; empty when no random bytes
// could be had. Any thread.
#pragma once

#include <string>

namespace quorvel::renderer {

std::string CreateGuidString();

}  // namespace quorvel::renderer
