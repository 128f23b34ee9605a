// The add-on's log line and its three destinations.
//
// CPS_LOG(level, a << b ...) composes one line with a string stream, ends it
// with a newline and hands it on with the source file, the function and the
// line: to LogHook when one is set; otherwise to LogSink::Write when the sink
// switch is on; otherwise to standard output followed by one more newline.
// Levels seen: 2 progress, 3 parse errors, 4 failures; nothing filters by
// level. The hook and the switch are plain process-wide values, set once at
// start-up; no lock is taken here.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace CpS {

using LogHookFn = void (*)(const char* text, size_t length, const char* file, const char* function, int line,
                           int level);

extern LogHookFn LogHook;
extern bool LogSinkEnabled;

void LogLine(const std::string& line, const char* file, const char* function, int line_number, int level);

class LogSink {
 public:
  // "hh:mm:ss.mmm file-function(line) text" to the debugger output and,
  // with a newline, to standard output. Drops the line when a large
  // line's buffer cannot be had.
  static void Write(const char* text, size_t length, const char* file, const char* function, int line, int level);
  // The line Write produces, built in a buffer of BufferSize(length) bytes.
  static std::string Compose(const char* text, size_t length, const char* file, const char* function, int line);
  // 2048, or length + 1024 when length + 200 does not fit in 2048.
  static size_t BufferSize(size_t length);
};

}  // namespace CpS

#define CPS_LOG_IN(level, function, message)                                    \
  do {                                                                          \
    std::ostringstream cps_log_stream_;                                         \
    cps_log_stream_ << message << '\n';                                         \
    ::CpS::LogLine(cps_log_stream_.str(), __FILE__, function, __LINE__, level); \
  } while (0)

#define CPS_LOG(level, message) CPS_LOG_IN(level, __func__, message)
