#include "win/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace win {
namespace {
thread_local std::string t_lastLoadError;
}

const std::string& ExecutablePath() {
  static const std::string path = [] {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

std::string ModulePath(const void* addressInModule) {
  if (!addressInModule) return ExecutablePath();
  Dl_info info{};
  if (!dladdr(addressInModule, &info) || !info.dli_fname || !*info.dli_fname) return std::string();
  std::string name = info.dli_fname;
  // The main program is reported under the name it was started with.
  if (name.find('/') == std::string::npos) return ExecutablePath();
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved)) return resolved;
  return name;
}

std::string FolderOf(std::string_view path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string();
  return std::string(path.substr(0, pos + 1));
}

std::string SharedLibraryFileName(std::string_view baseName) {
  return "lib" + std::string(baseName) + ".so";
}

ModuleHandle LoadLibraryBesideExecutable(std::string_view fileName) {
  if (fileName.empty() || fileName.find_first_of("/\\") != std::string_view::npos ||
      fileName.find('\0') != std::string_view::npos || fileName == "." || fileName == "..") {
    t_lastLoadError = "not a bare library file name";
    return nullptr;
  }
  std::string folder = FolderOf(ExecutablePath());
  if (folder.empty()) {
    t_lastLoadError = "program folder unknown";
    return nullptr;
  }
  std::string path = folder + std::string(fileName);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    t_lastLoadError = err ? err : "dlopen failed";
  }
  return handle;
}

std::string LastLoadError() { return t_lastLoadError; }

void* GetProcAddress(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

void FreeLibrary(ModuleHandle module) {
  if (module) dlclose(module);
}

void OutputDebugString(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace win
