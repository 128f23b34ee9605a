// Reading a value from an initialisation file, as GetPrivateProfileStringW does.
//
// The file is ANSI text (UTF-8 on this platform), or UTF-16LE when it starts
// with that byte-order mark; a UTF-8 byte-order mark is skipped. Lines end in
// LF or CRLF. "[section]" opens a section; "key=value" lines follow; section
// and key names compare without regard to ASCII case, with surrounding blanks
// ignored; the first matching section and key win; lines starting with ';' are
// comments. The value loses its surrounding blanks and one pair of matching
// quotation marks (" or '). Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win {

// The value, or the default (trailing blanks removed) when the file, section
// or key is missing; either way cut to bufferSize - 1 code units, as the
// caller's buffer of bufferSize characters would hold it.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t bufferSize,
                                       const std::string& filePath);

// The same lookup over the file's bytes already read.
std::u16string GetPrivateProfileStringFromBytes(std::u16string_view section, std::u16string_view key,
                                                std::u16string_view defaultValue, size_t bufferSize,
                                                std::string_view fileBytes);

}  // namespace win
