// Reading an image file whole for the decoders.
#pragma once

#include <optional>
#include <string>

namespace gdi::internal {

// The bytes of a regular file; nullopt when it cannot be opened or read, or
// is not a regular file (a directory or a device is never read).
std::optional<std::string> ReadRegularFile(const std::string& path);

}  // namespace gdi::internal
