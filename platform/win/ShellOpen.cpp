/*
 * Opens a target by spawning xdg-open without waiting for it, unless a recorder is installed,
 * which then receives the command line and decides the result.
 */
#include "win/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace win {
namespace {

std::mutex g_mutex;
ShellOpenRecorder g_recorder;

}  // namespace

bool ShellOpen(HWND owner, const std::string& target) {
  std::vector<std::string> argv = {"xdg-open", target};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Runs with g_mutex held, so a recorder must not call ShellOpen or the setter.
    if (g_recorder) return g_recorder(owner, argv);
  }
  std::vector<char*> args;
  // These pointers borrow argv's strings.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ) != 0) return false;
  // The opener's result is not examined, but it is reaped.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

void SetShellOpenRecorderForTesting(ShellOpenRecorder recorder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorder = std::move(recorder);
}

}  // namespace win
