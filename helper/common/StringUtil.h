// Small text helpers of the helper program: printf-style formatting into a
// narrow string, UTF-8 <-> UTF-16 conversion that replaces ill-formed input
// with U+FFFD, and wide paths with a component-append rule that knows
// separators, drive letters and network prefixes.
//
// Narrow strings hold UTF-8 (or ASCII); wide strings hold UTF-16 code units.
// Paths accept '\' and '/' as separators and add this platform's '/'.
// Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace quorvel {

inline constexpr char16_t kPathSeparator = u'/';

// Appends the formatted text; appends nothing when formatting fails or the
// text would need more than 32 MiB with its terminating zero.
void AppendPrintf(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
std::string PrintfToString(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool IsPlainAscii(const char* bytes, size_t length);
bool IsPlainAscii(const char16_t* units, size_t length);

// True when the input was well-formed; ill-formed parts become U+FFFD.
bool Utf8ToUtf16Text(const char* bytes, size_t length, std::u16string* out);
bool Utf16ToUtf8Text(const char16_t* units, size_t length, std::string* out);

// The conversions above with the well-formedness result dropped (ASCII is
// copied straight).
std::u16string WidenUtf8(const std::string& utf8);
std::string NarrowToUtf8(const std::u16string& utf16);

// The system's UTF-16 to UTF-8 conversion; always true.
bool WideToUtf8System(const std::u16string& in, std::string* out);

// WidenUtf8, cut at the first zero character.
std::u16string PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::u16string& path);

// path + separator (when needed) + component; see the rules in the source.
std::u16string AppendPathComponent(const std::u16string& path, const std::u16string& component);
std::u16string AppendAsciiPathComponent(const std::u16string& path, const char* component, size_t length);

// 1 when the path starts with a drive letter and ':', else -1.
int DriveLetterEnd(const std::u16string& path);

// Removes trailing separators except at the root: a single leading separator
// (or one after a drive) stays, exactly two stay both, more become one.
void TrimTrailingSeparators(std::u16string* path);

}  // namespace quorvel
