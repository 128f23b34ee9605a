/*
 * Builds trace lines and sends them to the debugger output and to a filtered trace log, while
 * ordinary log lines go to the quorvel logger. The trace log drops a line unless its level passes
 * the mask and a stream has been set. One mutex guards both the stream and the writing, so lines
 * from several threads do not mix.
 */
#include "ScreenLog.h"

#include <cstdarg>
#include <ctime>
#include <sys/time.h>

#include "HelperLog.h"
#include "win/Module.h"
#include "win/Process.h"

namespace voravadi {

uint32_t TraceMaskFromWords(std::string_view words) {
  // "info;error" gives 0x40 | 0x100 = 0x140. An empty list is one empty word that matches nothing,
  // so the fallback 0x180 applies.
  uint32_t mask = 0;
  while (true) {
    const size_t end = words.find(';');
    const std::string_view word = words.substr(0, end);
    if (word == "net") mask |= kTraceNet;
    else if (word == "debug") mask |= kTraceDebug;
    else if (word == "info") mask |= kTraceInfo;
    else if (word == "warn") mask |= kTraceWarn;
    else if (word == "error") mask |= kTraceError;
    else if (word == "toomuch") mask |= 0xFFFFF;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
  return mask == 0 ? kTraceWarn | kTraceError : mask;
}

TraceLog::TraceLog(std::string_view words) : mask_(TraceMaskFromWords(words)) {}

TraceLog::~TraceLog() {
  const std::string line = "INFO: g_console_init::~g_console_init - g_console_init::destructor, thread id:" +
                           std::to_string(win::GetCurrentThreadId()) + "\n";
  win::OutputDebugString(line);
  // Write takes lock_ itself, so it must run before the guard below; a std::mutex cannot be locked
  // twice by one thread.
  Write(line.c_str(), kTraceInfo);
  std::lock_guard<std::mutex> guard(lock_);
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

void TraceLog::Write(const char* text, uint32_t level) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::lock_guard<std::mutex> guard(lock_);
  if (((level & mask_) == 0 && (level & kTraceAlways) == 0) || !stream_ || !text) return;
  std::fprintf(stream_, "%02d:%02d:%02d.%03d - Thread:%d - %s", local.tm_hour, local.tm_min, local.tm_sec,
               int(now.tv_usec / 1000), int(win::GetCurrentThreadId()), text);
  // Flushed line by line, so the last lines survive a crash.
  std::fflush(stream_);
}

void TraceLog::SetStreamForTesting(std::FILE* stream) {
  std::lock_guard<std::mutex> guard(lock_);
  stream_ = stream;
}

TraceLog& InitTraceLog() {
  // The empty list gives mask 0x180, which does not let kTraceInfo (0x40) through.
  static TraceLog log("");
  return log;
}

namespace {
// Made while the library loads, so it outlives the capture thread's traces.
[[maybe_unused]] TraceLog& g_console_init = InitTraceLog();
}  // namespace

void Trace(const char* function, std::string_view text) {
  std::string line = std::string("INFO: ") + function + " - ";
  line.append(text);
  line += '\n';
  win::OutputDebugString(line);
  InitTraceLog().Write(line.c_str(), kTraceInfo);
}

bool LogMessage(int level, const char16_t* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const unsigned char written =
      quorvel::WriteLogRecordV(quorvel::GetDefaultLogger(), level, file, "", line, format, args);
  va_end(args);
  return written != 0;
}

}  // namespace voravadi
