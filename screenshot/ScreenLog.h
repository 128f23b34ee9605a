// The screenshot library's two report channels: log lines through the
// client's logging library (the helper's writer), and traces to the debugger
// output and to a trace log of its own, which the library never opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// What the library shows beyond its export (for the host's tests).
#define VORAVADI_API __attribute__((visibility("default")))

namespace voravadi {

// Trace-log levels.
inline constexpr uint32_t kTraceNet = 0x10;
inline constexpr uint32_t kTraceDebug = 0x20;
inline constexpr uint32_t kTraceInfo = 0x40;
inline constexpr uint32_t kTraceWarn = 0x80;
inline constexpr uint32_t kTraceError = 0x100;
inline constexpr uint32_t kTraceAlways = 0x200;

// The level mask of a ";"-separated word list: "net", "debug", "info",
// "warn", "error" and "toomuch" (every level), matched exactly; 0x180 (warn
// and error) when no word adds a level.
VORAVADI_API uint32_t TraceMaskFromWords(std::string_view words);

// The trace log: a lock, a level mask and a stream, null unless one is given.
class VORAVADI_API TraceLog {
 public:
  explicit TraceLog(std::string_view words);
  ~TraceLog();
  // One line "hh:mm:ss.mmm - Thread:id - text" when the level passes the
  // mask (or has kTraceAlways), a stream is open and the text is not null.
  void Write(const char* text, uint32_t level);
  uint32_t mask() const { return mask_; }
  // The stream lines go to (null: none); the log closes it at its end.
  void SetStreamForTesting(std::FILE* stream);

 private:
  std::mutex lock_;
  uint32_t mask_;
  std::FILE* stream_ = nullptr;
};

// The library's trace log, made at load with an empty word list.
VORAVADI_API TraceLog& InitTraceLog();

// "INFO: " function " - " text "\n" to the debugger output, then to the
// trace log at the info level.
VORAVADI_API void Trace(const char* function, std::string_view text);

// One log line of the library: level (0 INFO, 2 ERROR), the source file's
// name as the line shows it, the line number and a printf-style text.
bool LogMessage(int level, const char16_t* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace voravadi
