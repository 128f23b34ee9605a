#include "NativeFunctions.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "InstallEnv.h"
#include "StringUtil.h"
#include "win/Environment.h"
#include "win/KnownFolders.h"

namespace quorvel::renderer {
namespace {

constexpr size_t kMaxEnvChars = 259;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::optional<std::string> ReadEnv(const char* name) {
  auto value = win::GetEnvironmentVariable(name);
  // A value longer than the buffer the channel was always read into counts
  // as missing.
  if (value && WidenUtf8(*value).size() > kMaxEnvChars) return std::nullopt;
  return value;
}

[[noreturn]] void ThrowCrashTestException() { throw std::runtime_error("dumper test exception"); }

// The exception may not be caught on its way out, not even by the script
// engine's call wrapper: leaving this noexcept function ends the process at
// the throw, and the abort that follows is what the crash guard reports.
[[noreturn]] void RaiseUncaught() noexcept { ThrowCrashTestException(); }

}  // namespace

std::string AppDataRootFromRedirect(const std::string& redirected) {
  std::string folder = redirected;
  if (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  const size_t last = folder.find_last_of("/\\");
  return last == std::string::npos ? std::string() : folder.substr(0, last + 1);
}

std::string AppDataRootDir() {
  const std::string redirected = NarrowToUtf8(GetRedirectedAppDataDir());
  if (!redirected.empty()) return AppDataRootFromRedirect(redirected);
  return NarrowToUtf8(GetRoamingAppDataDir());
}

std::string TempDir() { return win::GetTempPath(); }

std::optional<std::string> HomeDir() {
  // The profile folder: $HOME, else the password database's entry.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
    return std::string(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::string> DownloadDir() {
  auto home = HomeDir();
  if (!home) return std::nullopt;
  std::string folder = *home;
  if (folder.empty() || !IsSeparator(folder.back())) folder += '/';
  folder += "Downloads";
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder;
}

bool MakeDirectoryChain(const std::string& path) {
  // The shell's folder maker refuses relative paths; so does this.
  if (path.empty() || path.front() != '/') return false;
  // The system calls read a path up to its first NUL: with one inside, they
  // would make a different folder than the one asked for.
  if (path.find('\0') != std::string::npos) return false;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

std::string ChannelName() {
  auto env = ReadEnv("env");
  if (env && (*env == "beta" || *env == "rc")) return *env;
  return "release";
}

std::string InstalledVersion() { return win::GetEnvironmentVariable("version").value_or(std::string()); }

void CrashRenderer() { RaiseUncaught(); }

}  // namespace quorvel::renderer
