#include "HostRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

extern char** environ;

std::vector<std::string> HostRun::Find(const std::vector<std::string>& fragments) const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    bool all = true;
    for (const auto& f : fragments)
      if (l.find(f) == std::string::npos) all = false;
    if (all) out.push_back(l);
  }
  return out;
}

std::string HostRun::All() const {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

HostRun RunHost(const std::string& hostPath, const std::vector<std::string>& args) {
  HostRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::vector<std::string> all = {hostPath};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, hostPath.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  std::string buf;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) buf.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  size_t start = 0;
  while (start < buf.size()) {
    size_t end = buf.find('\n', start);
    if (end == std::string::npos) end = buf.size();
    run.lines.push_back(buf.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

namespace {
// The folders WriteTempFile made, removed when the test program ends.
struct TempFolders {
  std::mutex lock;
  std::vector<std::string> made;
  ~TempFolders() {
    std::error_code ignored;
    for (const std::string& dir : made) std::filesystem::remove_all(dir, ignored);
  }
};
TempFolders g_tempFolders;
}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& text) {
  char tmpl[] = "/tmp/cef-test.XXXXXX";
  std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  if (dir != "/tmp") {
    std::lock_guard<std::mutex> hold(g_tempFolders.lock);
    g_tempFolders.made.push_back(dir);
  }
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}
