#include "win/Process.h"

#include <alloca.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win/Environment.h"

namespace win {
namespace {

// The channel's variable names the descriptor and the pipe's inode, so a
// grandchild that inherits the variable but not the pipe writes nothing into
// whatever its own descriptor 3 happens to be.
constexpr size_t kEntrySize = 64;

void FormatExitCodeEntry(char* out, unsigned long inode) {
  const char* prefix = "QUORVEL_EXIT_CODE_FD=3:";
  while (*prefix) *out++ = *prefix++;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + inode % 10);
    inode /= 10;
  } while (inode);
  while (n) *out++ = digits[--n];
  *out = '\0';
}

unsigned long PipeInode(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

bool IsExitCodeEntry(const char* entry) {
  const char* name = kExitCodeFdVariable;
  while (*name && *entry == *name) {
    ++name;
    ++entry;
  }
  return *name == '\0' && *entry == '=';
}

// Reads the child's reported code after it has ended; falls back on the
// wait status.
uint32_t CollectExitCode(int status, int exitCodeFd, int* signal) {
  uint32_t code = 0;
  *signal = 0;
  if (WIFSIGNALED(status)) {
    *signal = WTERMSIG(status);
    code = 128u + static_cast<uint32_t>(*signal);
  } else if (WIFEXITED(status)) {
    code = static_cast<uint32_t>(WEXITSTATUS(status));
  }
  if (exitCodeFd >= 0 && *signal == 0) {
    unsigned char bytes[4];
    ssize_t n;
    do {
      n = read(exitCodeFd, bytes, sizeof(bytes));
    } while (n < 0 && errno == EINTR);
    if (n == 4) {
      code = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
  }
  return code;
}

// A pipe for the exit-code channel whose write end is not descriptor 3
// itself (the child's dup2 onto 3 must be a real copy that drops
// close-on-exec). Both ends close on exec and never block.
bool OpenExitCodePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (fds[1] == kExitCodeFd) {
    int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kExitCodeFd + 1);
    close(fds[1]);
    if (moved < 0) {
      close(fds[0]);
      return false;
    }
    fds[1] = moved;
  }
  return true;
}

}  // namespace

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& argv,
                                                  std::string* error) {
  int fds[2];
  if (!OpenExitCodePipe(fds)) {
    if (error) *error = std::string("pipe: ") + strerror(errno);
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (!IsExitCodeEntry(*e)) env.push_back(*e);
  }
  char entry[kEntrySize];
  FormatExitCodeEntry(entry, PipeInode(fds[1]));
  env.push_back(entry);
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kExitCodeFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (error) *error = "posix_spawn " + program + ": " + strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fds[0]));
}

ChildProcess::~ChildProcess() {
  if (exitCodeFd_ >= 0) close(exitCodeFd_);
}

uint32_t ChildProcess::Wait() {
  if (waited_) return exitCode_;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  waited_ = true;
  exitCode_ = r == pid_ ? CollectExitCode(status, exitCodeFd_, &signal_) : 0xFFFFFFFFu;
  return exitCode_;
}

bool SpawnAndWaitSignalSafe(const char* program, char* const argv[], uint32_t* exitCode) {
  int fds[2];
  if (!OpenExitCodePipe(fds)) fds[0] = fds[1] = -1;
  // A plain process copy: glibc's fork() would run fork handlers and take
  // the allocator's locks, which a crashed thread may hold.
  long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (fds[1] >= 0) dup2(fds[1], kExitCodeFd);
    size_t count = 0;
    for (char** e = environ; e && *e; ++e) ++count;
    char** env = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
    size_t n = 0;
    for (char** e = environ; e && *e; ++e) {
      if (!IsExitCodeEntry(*e)) env[n++] = *e;
    }
    char entry[kEntrySize];
    if (fds[1] >= 0) {
      FormatExitCodeEntry(entry, PipeInode(fds[1]));
      env[n++] = entry;
    }
    env[n] = nullptr;
    execve(program, argv, env);
    _exit(127);
  }
  if (fds[1] >= 0) close(fds[1]);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return false;
  }
  int status = 0;
  long r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  int signal = 0;
  uint32_t code = r == pid ? CollectExitCode(status, fds[0], &signal) : 0xFFFFFFFFu;
  if (fds[0] >= 0) close(fds[0]);
  if (exitCode) *exitCode = code;
  // 127 without a report is the child's own failure to execute the program.
  return !(r == pid && signal == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127 && code == 127);
}

int ReportExitCode(uint32_t code) {
  const char* value = FindEnvironmentVariableSignalSafe(kExitCodeFdVariable);
  if (value && *value) {
    // "<fd>:<inode>"
    long fd = 0;
    unsigned long inode = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9' && fd < 100000; ++p) fd = fd * 10 + (*p - '0');
    bool ok = p != value && *p == ':';
    const char* digits = ++p;
    for (; ok && *p >= '0' && *p <= '9'; ++p) inode = inode * 10 + static_cast<unsigned long>(*p - '0');
    ok = ok && p != digits && *p == '\0';
    struct stat st;
    if (ok && fstat(static_cast<int>(fd), &st) == 0 && S_ISFIFO(st.st_mode) &&
        static_cast<unsigned long>(st.st_ino) == inode) {
      unsigned char bytes[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
      ssize_t n;
      do {
        n = write(static_cast<int>(fd), bytes, sizeof(bytes));
      } while (n < 0 && errno == EINTR);
      close(static_cast<int>(fd));
    }
  }
  return static_cast<int>(code & 0xFF);
}

void ExitProcess(uint32_t code) { _exit(ReportExitCode(code)); }

}  // namespace win
