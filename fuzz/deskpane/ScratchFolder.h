// A folder of the fuzz target's own, removed with everything in it when the
// process ends. It is made in memory where the system has a file system
// there (/dev/shm), so no input waits on a disk that other work keeps busy.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

struct ScratchFolder {
  std::string path;

  explicit ScratchFolder(const char* name) {
    std::error_code noMemory;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", noMemory) &&
                                               access("/dev/shm", W_OK | X_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    path = (base / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(path.data())) abort();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};
