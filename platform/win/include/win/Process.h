// Processes: ids, starting a program with an argument vector and waiting for
// its exit code, and the exit-code channel.
//
// Windows exit codes are 32-bit; a Linux exit status keeps 8 bits. A child
// started here gets the write end of a pipe as descriptor 3, named by the
// variable QUORVEL_EXIT_CODE_FD as "3:<pipe inode>" (a grandchild that
// inherits the variable but not the pipe then ignores it). A program of the
// project that must report a full code (FaultScribe's 1024, for one) writes
// it there through ReportExitCode before it exits. Without such a report the exit code is the
// exit status, or 128 plus the signal number when a signal ended the child.
//
// Programs are started with posix_spawn and an argument vector: no shell, no
// re-parsing of one command-line text, so no argument can become two.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win {

inline constexpr const char* kExitCodeFdVariable = "QUORVEL_EXIT_CODE_FD";
inline constexpr int kExitCodeFd = 3;

uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();  // the kernel's thread id; async-signal-safe

// A started child. Wait before dropping it; the destructor does not wait.
class ChildProcess {
 public:
  // Starts `program` (an absolute or relative path, not searched on PATH)
  // with the given argument vector (argv[0] included) and the current
  // environment. Null, with a reason in *error, when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& argv,
                                             std::string* error = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Id() const { return pid_; }
  // Blocks until the child ends; returns its exit code (see above). Later
  // calls return the same code.
  uint32_t Wait();
  // After Wait: the signal that ended the child, or 0 when it exited.
  int TerminatingSignal() const { return signal_; }

 private:
  ChildProcess(pid_t pid, int exitCodeFd) : pid_(pid), exitCodeFd_(exitCodeFd) {}
  pid_t pid_;
  int exitCodeFd_;
  bool waited_ = false;
  uint32_t exitCode_ = 0;
  int signal_ = 0;
};

// Starts `program` with argv and the current environment, waits for it and
// stores its exit code. Async-signal-safe: no allocation, no locks, only
// system calls, so a fault handler may call it. The child is a plain copy of
// the process (no fork handlers run) that only prepares descriptor 3 and
// executes the program. False when the child could not be created or the
// program could not be executed.
bool SpawnAndWaitSignalSafe(const char* program, char* const argv[], uint32_t* exitCode);

// Writes the full exit code to the channel when this process has one, and
// returns the 8-bit status to hand to exit(). Async-signal-safe.
int ReportExitCode(uint32_t code);

// ReportExitCode, then _exit: no exit handlers, no static destructors.
[[noreturn]] void ExitProcess(uint32_t code);

}  // namespace win
