// The path rules of the shell extension, as pure functions over UTF-16
// texts. Comparisons ignore case unit by unit (the simple lower-case mapping
// of each UTF-16 code unit outside the surrogates), and the separator
// is a parameter: '\' for the roots the client publishes as drive paths, '/'
// for native ones, so one rule set serves both.
#pragma once

#include <string>
#include <string_view>

namespace shellext {

// The separator that a root's paths use: '\' when it has one and no '/'.
char16_t RootSeparator(std::u16string_view root);

// True when the path is longer than the root (with a separator appended when
// it does not end with one) and begins with it.
bool PathHasRootPrefix(std::u16string_view root, std::u16string_view path, char16_t separator);
// True when the root is the path, or the path with one more character (the
// root's trailing separator): D:\Drive matches the root D:\Drive\ . False for
// an empty root.
bool PathEqualsRoot(std::u16string_view root, std::u16string_view path);
// The path's text after the root's length (nothing is compared); the path for
// an empty root, nothing when the root is not shorter.
std::u16string MakeRelativePath(std::u16string_view path, std::u16string_view root);
// The relative path is the root's own ".cache" folder.
bool IsCacheRelativePath(std::u16string_view relative);

}  // namespace shellext
