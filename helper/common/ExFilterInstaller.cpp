#include "ExFilterInstaller.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "CrashReport.h"
#include "ExceptionCodes.h"
#include "ReportDetail.h"
#include "win/Environment.h"
#include "win/FaultFilter.h"
#include "win/Module.h"
#include "win/Process.h"
#include "win/Text.h"

namespace {

using quorvel::crash::FaultContext;

// Process-wide state, prepared at installation so the handler only reads it.
char g_reportPath[PATH_MAX];
char g_dumpPath[PATH_MAX];
CReportDetail* g_details = nullptr;
bool g_installed = false;
std::atomic<bool> g_crashed{false};
win::UnhandledFaultFilter g_previousFilter = nullptr;

void CopyPath(char* to, const std::string& from) {
  size_t n = from.size() < PATH_MAX - 1 ? from.size() : 0;  // an over-long path counts as none
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The default action: the process ends as it would have without the guard.
void PassOn(int sig) { win::TakeDefaultFaultAction(sig); }

// ---- Building FaultScribe's argument vector without the heap ---------------

// A bump arena in memory mapped at the fault.
struct Arena {
  char* p;
  char* end;
  char* Take(size_t bytes) {
    bytes = (bytes + 15) & ~size_t{15};
    if (static_cast<size_t>(end - p) < bytes) return nullptr;
    char* r = p;
    p += bytes;
    return r;
  }
};

// Writes one argument's bytes; the caller sizes the arena generously.
struct ArgWriter {
  char* start;
  char* p;
  void Char(char c) { *p++ = c; }
  void Ascii(const char* s) {
    while (*s) *p++ = *s++;
  }
  void Utf16(const char16_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t cp = s[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      if (cp < 0x80) {
        Char(static_cast<char>(cp));
      } else if (cp < 0x800) {
        Char(static_cast<char>(0xC0 | (cp >> 6)));
        Char(static_cast<char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        Char(static_cast<char>(0xE0 | (cp >> 12)));
        Char(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        Char(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        Char(static_cast<char>(0xF0 | (cp >> 18)));
        Char(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        Char(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        Char(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
  }
  char* Finish() {
    *p++ = '\0';
    return start;
  }
};

void FormatHexDetail(char* out, uint64_t value) {  // "0x" and lower-case digits, as SetDetailNumber stores
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  *out++ = '0';
  *out++ = 'x';
  while (n) *out++ = digits[--n];
  *out = '\0';
}

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Code-unit order of a wide text against an ASCII/UTF-8 key made of ASCII.
int CompareKey(const std::u16string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return a[i] < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  if (i == a.size()) return b[i] ? -1 : 0;
  return 1;
}

int CompareUnits(const char16_t* a, size_t an, const char16_t* b, size_t bn) {
  size_t n = an < bn ? an : bn;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return an == bn ? 0 : (an < bn ? -1 : 1);
}

// Decodes UTF-8 into wide units (ill-formed bytes become U+FFFD); returns
// the count. `to` holds at least as many units as the input has bytes.
size_t DecodeUtf8(const char* s, char16_t* to) {
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char b = *p;
    int need = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : -1;
    if (need < 0) {
      to[n++] = 0xFFFD;
      ++p;
      continue;
    }
    uint32_t cp = need == 0 ? b : need == 1 ? (b & 0x1F) : need == 2 ? (b & 0x0F) : (b & 0x07);
    int i = 1;
    for (; i <= need && (p[i] & 0xC0) == 0x80; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    if (i <= need) {
      to[n++] = 0xFFFD;
      p += i;
      continue;
    }
    p += need + 1;
    if (cp >= 0x10000) {
      to[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      to[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      to[n++] = static_cast<char16_t>(cp);
    }
  }
  return n;
}

struct Extra {
  const char* key;    // lower-case ASCII
  const char* value;  // UTF-8
};

// The launch routine: the details as stored plus those of this fault (pid,
// tid, excp, and dumpdirprefix from the environment), the files to create
// (plus the user's flag file), the files to collect; then FaultScribe is run
// and waited for. Returns its exit code, or 1023 when it cannot run.
uint32_t Launch(uint32_t pid, uint32_t tid, uintptr_t exceptionInfo) {
  if (g_dumpPath[0] == '\0' || !g_details) return CExFilterInstaller::kLaunchFailed;
  static char pidText[24], tidText[24], excpText[24];
  FormatHexDetail(pidText, pid);
  FormatHexDetail(tidText, tid);
  FormatHexDetail(excpText, exceptionInfo);
  Extra extras[4];
  size_t extraCount = 0;
  const char* prefix = win::FindEnvironmentVariableSignalSafe("DumpDirPrefix");
  if (prefix) extras[extraCount++] = {"dumpdirprefix", prefix};
  extras[extraCount++] = {"excp", excpText};
  extras[extraCount++] = {"pid", pidText};
  extras[extraCount++] = {"tid", tidText};
  const char* userId = win::FindEnvironmentVariableSignalSafe("UserID");

  const CReportDetail& d = *g_details;
  size_t bytes = 4096 + Length(g_dumpPath);
  size_t pointers = 8 + extraCount;
  for (const auto& [key, value] : d.details()) {
    bytes += (key.size() + value.size()) * 3 + 32;
    ++pointers;
  }
  for (const auto& f : d.files()) bytes += f.size() * 3 + 2;
  for (const auto& f : d.createfiles()) bytes += f.size() * 3 + 2;
  if (prefix) bytes += Length(prefix) + 32;
  if (userId) bytes += (Length(userId) + 8) * 5;
  bytes += pointers * sizeof(char*);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return CExFilterInstaller::kLaunchFailed;
  Arena arena{static_cast<char*>(memory), static_cast<char*>(memory) + bytes};
  char** argv = reinterpret_cast<char**>(arena.Take(pointers * sizeof(char*)));
  size_t argc = 0;
  argv[argc++] = g_dumpPath;

  auto writeExtra = [&](const Extra& e) {
    ArgWriter w{arena.p, arena.p};
    w.Char('/');
    w.Ascii(e.key);
    w.Ascii(":\"");
    w.Ascii(e.value);
    w.Char('"');
    argv[argc++] = w.Finish();
    arena.p = w.p;
  };
  size_t nextExtra = 0;
  for (const auto& [key, value] : d.details()) {
    while (nextExtra < extraCount && CompareKey(key, extras[nextExtra].key) > 0) writeExtra(extras[nextExtra++]);
    if (nextExtra < extraCount && CompareKey(key, extras[nextExtra].key) == 0) {
      writeExtra(extras[nextExtra++]);  // this fault's value replaces the stored one
      continue;
    }
    if (CReportDetail::IsListKey(key)) continue;
    ArgWriter w{arena.p, arena.p};
    w.Char('/');
    w.Utf16(key.data(), key.size());
    w.Ascii(":\"");
    w.Utf16(value.data(), value.size());
    w.Char('"');
    argv[argc++] = w.Finish();
    arena.p = w.p;
  }
  while (nextExtra < extraCount) writeExtra(extras[nextExtra++]);

  // The user's flag file: its id with ':' (not allowed in file names there)
  // turned into '=', and ".flag".
  char16_t* flag = nullptr;
  size_t flagLength = 0;
  if (userId) {
    flag = reinterpret_cast<char16_t*>(arena.Take((Length(userId) + 8) * sizeof(char16_t)));
    flagLength = DecodeUtf8(userId, flag);
    for (size_t i = 0; i < flagLength; ++i) {
      if (flag[i] == u':') flag[i] = u'=';
    }
    for (const char* s = ".flag"; *s; ++s) flag[flagLength++] = static_cast<char16_t>(*s);
  }
  if (!d.createfiles().empty() || flag) {
    ArgWriter w{arena.p, arena.p};
    w.Ascii("/Createfiles:\"");
    bool first = true;
    bool flagDone = flag == nullptr;
    auto item = [&](const char16_t* s, size_t n) {
      if (!first) w.Char(';');
      w.Utf16(s, n);
      first = false;
    };
    for (const auto& f : d.createfiles()) {
      if (!flagDone) {
        int order = CompareUnits(flag, flagLength, f.data(), f.size());
        if (order <= 0) {
          item(flag, flagLength);
          flagDone = true;
          if (order == 0) continue;
        }
      }
      item(f.data(), f.size());
    }
    if (!flagDone) item(flag, flagLength);
    w.Char('"');
    argv[argc++] = w.Finish();
    arena.p = w.p;
  }
  if (!d.files().empty()) {
    ArgWriter w{arena.p, arena.p};
    w.Ascii("/files:\"");
    bool first = true;
    for (const auto& f : d.files()) {
      if (!first) w.Char(';');
      w.Utf16(f.data(), f.size());
      first = false;
    }
    w.Char('"');
    argv[argc++] = w.Finish();
    arena.p = w.p;
  }
  argv[argc] = nullptr;

  uint32_t exitCode = CExFilterInstaller::kLaunchFailed;
  if (!win::SpawnAndWaitSignalSafe(g_dumpPath, argv, &exitCode)) exitCode = CExFilterInstaller::kLaunchFailed;
  munmap(memory, bytes);
  return exitCode;
}

int CreateReportFile() {
  if (g_reportPath[0] == '\0') return -1;
  unlink(g_reportPath);
  return open(g_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_SYNC | O_CLOEXEC, 0644);
}

void FaultHandler(int sig, siginfo_t* info, void* ucontext) {
  quorvel::crash::ResumeIfWalkFaulted();
  if (g_crashed.exchange(true)) {
    PassOn(sig);
    return;
  }
  FaultContext context = quorvel::crash::FaultContextFromUcontext(ucontext);
  uint32_t code = quorvel::crash::ExceptionCodeForSignal(sig, info, context.sp);
  int fd = CreateReportFile();
  if (fd >= 0) {
    quorvel::crash::WriteCrashReport(fd, code, context);
    close(fd);
  }
  uint32_t result = Launch(win::GetCurrentProcessId(), win::GetCurrentThreadId(), reinterpret_cast<uintptr_t>(info));
  if (result == CExFilterInstaller::kPassOnExitCode) {
    PassOn(sig);
    return;
  }
  win::ExitProcess(code);
}

// The guard is a user of the process's unhandled-fault filter slot: it takes
// the slot while it exists and gives the earlier filter back afterwards.
long GuardFilter(win::FaultPointers* fault) {
  FaultHandler(fault->signal, fault->info, fault->context);
  return win::kFaultExecuteHandler;
}

void Install() {
  if (g_installed) return;
  g_previousFilter = win::SetUnhandledFaultFilter(GuardFilter);
  g_installed = true;
}

void Remove() {
  if (!g_installed) return;
  win::SetUnhandledFaultFilter(g_previousFilter);
  g_previousFilter = nullptr;
  g_installed = false;
}

}  // namespace

std::u16string CExFilterInstaller::ReportPathFor(const std::u16string& programPath) {
  size_t nameStart = programPath.find_last_of(u"/\\");
  nameStart = nameStart == std::u16string::npos ? 0 : nameStart + 1;
  size_t dot = programPath.rfind(u'.');
  if (dot != std::u16string::npos && dot >= nameStart && programPath.size() - dot - 1 > 2) {
    return programPath.substr(0, dot + 1) + u"RPT";
  }
  return programPath + u".RPT";
}

CExFilterInstaller::CExFilterInstaller(const char16_t* dumpProgramPath) {
  g_details = &CReportDetail::Instance();
  const std::string& program = win::ExecutablePath();
  CopyPath(g_reportPath, win::Utf16ToUtf8(ReportPathFor(win::Utf8ToUtf16(program))));
  std::string dump = dumpProgramPath && *dumpProgramPath ? win::Utf16ToUtf8(dumpProgramPath)
                                                         : win::FolderOf(program) + "FaultScribe";
  struct stat st{};
  if (stat(dump.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) dump.clear();
  CopyPath(g_dumpPath, dump);
  Install();
}

CExFilterInstaller::~CExFilterInstaller() { Remove(); }

bool CExFilterInstaller::IsInstalled() { return g_installed; }

std::u16string CExFilterInstaller::ReportPath() { return win::Utf8ToUtf16(g_reportPath); }

std::u16string CExFilterInstaller::DumpProgramPath() { return win::Utf8ToUtf16(g_dumpPath); }
