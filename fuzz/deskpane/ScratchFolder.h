// A folder of the fuzz target's own, removed with everything in it when the
// process ends, in memory where the system allows it (MemoryFolder.h).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "../MemoryFolder.h"

struct ScratchFolder {
  std::string path;

  explicit ScratchFolder(const char* name) {
    const std::filesystem::path base =
        MemoryFolderUsable() ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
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
