#include "win/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace win {
namespace {

std::optional<std::string> HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> GetKnownFolderPath(KnownFolder folder, FolderType) {
  const char* variable = folder == KnownFolder::LocalAppData ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME";
  const char* value = getenv(variable);
  if (value && value[0] == '/') return WithoutTrailingSlashes(value);
  auto home = HomeFolder();
  if (!home) return std::nullopt;
  const char* below = folder == KnownFolder::LocalAppData ? "/.local/share" : "/.config";
  return WithoutTrailingSlashes(*home) + below;
}

std::string GetTempPath() {
  const char* value = getenv("TMPDIR");
  std::string path = value && value[0] == '/' ? WithoutTrailingSlashes(value) : std::string("/tmp");
  if (path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace win
