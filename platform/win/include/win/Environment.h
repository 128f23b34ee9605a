// The process environment, with the Windows calls' meanings kept.
//
// Names and values are UTF-8 on this platform; the wide forms convert. Not
// safe against a concurrent reader or writer of the environment on another
// thread (the C library's environment is unlocked); callers use it during
// start-up or on one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// _wputenv_s: sets the variable; an empty value removes it. False for a name
// that is empty or contains '='.
bool PutEnvironmentVariable(std::string_view name, std::string_view value);
bool PutEnvironmentVariable(std::u16string_view name, std::u16string_view value);

// SetEnvironmentVariableW: sets the variable, an empty value included.
bool SetEnvironmentVariable(std::string_view name, std::string_view value);
bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value);

bool RemoveEnvironmentVariable(std::string_view name);

// nullopt when the variable is not set.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);
std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name);

// Reads a variable straight from the environment block without allocating or
// locking; for use inside a signal handler. Returns the value or nullptr.
const char* FindEnvironmentVariableSignalSafe(const char* name);

}  // namespace win
