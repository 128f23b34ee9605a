// The process command line in the shape the Windows-facing code reads it.
//
// The arguments are those the program was started with (/proc/self/cmdline).
// GetCommandLineW joins them into one text with the quoting that
// CommandLineToArgvW undoes, so each argument survives the round trip
// exactly. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

std::vector<std::string> GetCommandLineArguments();
std::u16string GetCommandLineW();

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::u16string QuoteCommandLineArgument(std::u16string_view argument);

// Splits a command line by the Windows rules: blanks separate arguments;
// "..." groups; 2n backslashes before a quotation mark give n backslashes and
// the mark toggles quoting, 2n+1 give n backslashes and a literal mark;
// other backslashes are literal. The first argument (the program) ends at
// the next quotation mark when it starts with one, else at the first blank.
std::vector<std::u16string> CommandLineToArgvW(std::u16string_view commandLine);

}  // namespace win
