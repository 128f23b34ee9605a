// The store tests' process: the SDK folders under a private folder (or the
// one KQ_STORE_HOME names, for a child process), the time service's
// automatic run after 1 ms (with no HTTP client yet it asks nothing), the
// debug log kept in memory; helpers to open a store for a key and to wait for the store loop.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqSingleton.h"
#include "KqThreadLoops.h"
#include "SdkText.h"

namespace storetest {

// The folder this process made, removed when it ends; a child given the
// folder (KQ_STORE_HOME), or forked with this object, leaves it be.
struct MadeHome {
  std::string path;
  pid_t owner = getpid();
  ~MadeHome() {
    std::error_code ignored;
    if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ignored);
  }
};

inline const std::string& Home() {
  static MadeHome madeHome;
  static const std::string home = [] {
    std::string made;
    if (const char* given = getenv("KQ_STORE_HOME")) {
      made = given;
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "kqstore.XXXXXX").string();
      made = mkdtemp(pattern.data()) ? pattern : std::string();
      madeHome.path = made;
    }
    setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    setenv("KQFORPC_TIME_SYNC_WAIT_MS", "1", 1);
    auto* log = Kq::Base::Singleton<Util::Log::Log_Manager>::Instance();
    log->outputMask = Util::Log::kOutputMemory;
    log->levelMask = 1;
    return made;
  }();
  return home;
}

// Before main: the settings are read once, on first use.
inline const bool kHomeReady = !Home().empty();

inline std::string StorePath(const std::string& key) {
  return Home() + "/kqForpc/" + KqPC::StoreFolderName(key) + "/KqForPC.db";
}

// Opens the store of the key on the shared connection, as the start-up does.
inline void OpenStore(const std::string& key) { KqPersistentManager::InitStore(key); }

// Returns once every task posted to the store loop before it has run.
inline void DrainStore() {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (PostTask(KqThreadLoops::Instance()->Store(), [done] { done->set_value(); }) == 0) future.wait();
}

// Standard output of a shell command.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string DebugText() { return Kq::Base::Singleton<Util::Log::Log_Manager>::Instance()->MemoryText(); }

}  // namespace storetest
