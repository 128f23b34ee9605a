// Text conversions the Windows-facing code relies on.
//
// On this platform the ANSI code page is UTF-8 and wide text is UTF-16 held in
// char16_t. The conversions behave like the system's multi-byte/wide-character
// routines without the "fail on invalid input" flag: ill-formed input never
// fails, it is replaced by U+FFFD. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win {

inline constexpr unsigned kCodePageAnsi = 0;      // the ANSI code page (UTF-8 here)
inline constexpr unsigned kCodePageGbk = 936;     // Simplified Chinese (GBK)
inline constexpr unsigned kCodePageUtf8 = 65001;

inline constexpr char16_t kReplacementChar = 0xFFFD;

// UTF-8 to UTF-16. Each maximal ill-formed subpart becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. Each unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes bytes of a code page (kCodePageAnsi, kCodePageUtf8, kCodePageGbk) to
// UTF-16. Undecodable bytes become U+FFFD. nullopt for a code page the
// platform does not know.
std::optional<std::u16string> MultiByteToWide(unsigned codePage, std::string_view bytes);

// Bounded formatted print into UTF-16: the format's text is UTF-16, the
// conversions are printf's and their text arguments (%s) are UTF-8. Writes at
// most capacity units including the NUL (always terminated when capacity is
// not 0); returns the units written without the NUL, or -1 when the result
// did not fit (the buffer then holds the cut text).
int FormatUtf16(char16_t* buffer, std::size_t capacity, const char16_t* format, std::va_list args);

}  // namespace win
