#include "win/Environment.h"

#include <cstdlib>
#include <cstring>

#include "win/Text.h"

#include <unistd.h>  // environ

namespace win {
namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool SetEnvironmentVariable(std::string_view name, std::string_view value) {
  if (!ValidName(name)) return false;
  // A value is cut at an embedded zero, as the wide C string would be.
  std::string v(value.substr(0, value.find('\0')));
  return setenv(std::string(name).c_str(), v.c_str(), 1) == 0;
}

bool SetEnvironmentVariable(std::u16string_view name, std::u16string_view value) {
  return SetEnvironmentVariable(Utf16ToUtf8(name), Utf16ToUtf8(value));
}

bool RemoveEnvironmentVariable(std::string_view name) {
  if (!ValidName(name)) return false;
  return unsetenv(std::string(name).c_str()) == 0;
}

bool PutEnvironmentVariable(std::string_view name, std::string_view value) {
  if (value.empty()) return RemoveEnvironmentVariable(name);
  return SetEnvironmentVariable(name, value);
}

bool PutEnvironmentVariable(std::u16string_view name, std::u16string_view value) {
  return PutEnvironmentVariable(Utf16ToUtf8(name), Utf16ToUtf8(value));
}

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  const char* v = getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name) {
  auto v = GetEnvironmentVariable(std::string_view(Utf16ToUtf8(name)));
  if (!v) return std::nullopt;
  return Utf8ToUtf16(*v);
}

const char* FindEnvironmentVariableSignalSafe(const char* name) {
  if (!name || !environ) return nullptr;
  size_t len = 0;
  while (name[len]) ++len;
  for (char** e = environ; *e; ++e) {
    const char* entry = *e;
    size_t i = 0;
    while (i < len && entry[i] == name[i]) ++i;
    if (i == len && entry[i] == '=') return entry + len + 1;
  }
  return nullptr;
}

}  // namespace win
