#include "SyncPaths.h"

#include <locale.h>
#include <wctype.h>

namespace shellext {
namespace {

// Case folding of the UTF-8 C locale, whatever locale the host process set.
locale_t FoldingLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char16_t Fold(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // halves of a pair compare as they are
  const locale_t locale = FoldingLocale();
  if (!locale) return c;
  const wint_t lower = towlower_l(static_cast<wint_t>(c), locale);
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

char16_t RootSeparator(std::u16string_view root) {
  return root.find(u'\\') != std::u16string_view::npos && root.find(u'/') == std::u16string_view::npos ? u'\\' : u'/';
}

bool PathHasRootPrefix(std::u16string_view root, std::u16string_view path, char16_t separator) {
  const bool needsSeparator = root.empty() || root.back() != separator;
  const size_t length = root.size() + (needsSeparator ? 1 : 0);
  if (path.size() <= length) return false;
  if (!EqualNoCase(root, path.substr(0, root.size()))) return false;
  return !needsSeparator || Fold(path[root.size()]) == Fold(separator);
}

bool PathEqualsRoot(std::u16string_view root, std::u16string_view path) {
  if (root.empty()) return false;
  if (root.size() != path.size() && root.size() != path.size() + 1) return false;
  return EqualNoCase(root.substr(0, path.size()), path);
}

std::u16string MakeRelativePath(std::u16string_view path, std::u16string_view root) {
  if (root.empty()) return std::u16string(path);
  if (root.size() < path.size()) return std::u16string(path.substr(root.size()));
  return {};
}

bool IsCacheRelativePath(std::u16string_view relative) { return EqualNoCase(relative, u".cache"); }

}  // namespace shellext
