// Folders and files for the launcher's tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TestFiles.h"

namespace launcher_test {

// A private folder (ending in '/') removed with the object.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/launcher-XXXXXX";
    if (mkdtemp(pattern)) path_ = std::string(pattern) + "/";
  }
  ~TempFolder() {
    if (!path_.empty()) Run("chmod -R u+rwx '" + path_ + "'; rm -rf '" + path_ + "'");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
 public:
  static bool Run(const std::string& command) { return system(command.c_str()) == 0; }
};

inline void MakeFolders(const std::string& path) { TempFolder::Run("mkdir -p '" + path + "'"); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::string folder = path.substr(0, path.rfind('/'));
  MakeFolders(folder);
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  return quorveltest::ReadFileText(path);
}

// A static configuration naming the program and the version.
inline std::string StaticConfigText(const std::string& program, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<config>\n  <item name=\"VersionString\">" + version +
         "</item>\n  <item name=\"ExeFileName\">" + program + ".exe</item>\n</config>\n";
}

}  // namespace launcher_test
