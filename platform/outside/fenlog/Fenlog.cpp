// Stand-in of the logging library: writes each line to the file named by
// FENLOG_FILE (appended, one write per line so concurrent processes do not
// interleave within a line), or to standard error without it, and keeps a
// journal of the calls for tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fenlog/Fenlog.h"
#include "win/Text.h"

#define FENLOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::string g_journal;
unsigned char g_logResult = 1;
bool g_moduleMissing = false;

void Journal(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal += line;
  g_journal += '\n';
}

void WriteOut(const std::string& text) {
  const char* path = getenv("FENLOG_FILE");
  int fd = STDERR_FILENO;
  bool opened = false;
  if (path && *path) {
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    opened = true;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (opened) close(fd);
}

class Logger final : public fenlog::ILogger {
 public:
  void ReservedSlot0() override {}
  unsigned char Log(int level, const char* format, va_list args) override {
    Journal("Log level=" + std::to_string(level));
    return Write(format, args);
  }
  unsigned char LogW(int level, const char16_t* format, va_list args) override {
    Journal("LogW level=" + std::to_string(level));
    if (!format) return 0;
    return Write(win::Utf16ToUtf8(format).c_str(), args);
  }

 private:
  static unsigned char Write(const char* format, va_list args) {
    if (!format) return 0;
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) return 0;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    WriteOut(text);
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_logResult;
  }
};

class LogModule final : public fenlog::ILogModule {
 public:
  void ReservedSlot0() override {}
  fenlog::ILogger* CreateLogger(const char* name, int number) override {
    Journal(std::string("CreateLogger name=") + (name ? name : "") + " number=" + std::to_string(number));
    return new Logger();
  }
  void ReleaseLogger(fenlog::ILogger* logger) override {
    Journal("ReleaseLogger");
    delete static_cast<Logger*>(logger);
  }
};

LogModule g_module;

}  // namespace

FENLOG_EXPORT int GetLogModuleInterface(fenlog::ILogModule** module) {
  Journal("GetLogModuleInterface");
  if (!module) return -1;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_moduleMissing || getenv("FENLOG_MODULE_MISSING")) {
      *module = nullptr;
      return -1;
    }
  }
  *module = &g_module;
  return 0;
}

FENLOG_EXPORT void FreeLogModuleInterface(fenlog::ILogModule** module) {
  Journal("FreeLogModuleInterface");
  if (module) *module = nullptr;
}

FENLOG_EXPORT int SetLogConfigInterface(void*) {
  Journal("SetLogConfigInterface");
  return 0;
}

FENLOG_EXPORT size_t FenlogTestJournal(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (buffer && size > 0) {
    size_t n = g_journal.size() < size - 1 ? g_journal.size() : size - 1;
    memcpy(buffer, g_journal.data(), n);
    buffer[n] = '\0';
  }
  return g_journal.size();
}

FENLOG_EXPORT void FenlogTestReset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal.clear();
  g_logResult = 1;
  g_moduleMissing = false;
}

FENLOG_EXPORT void FenlogTestScript(const char* key, int value) {
  if (!key) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!strcmp(key, "log_result")) g_logResult = static_cast<unsigned char>(value);
  if (!strcmp(key, "module_missing")) g_moduleMissing = value != 0;
}
