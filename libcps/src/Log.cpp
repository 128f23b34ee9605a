#include "libcps/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "libcps/LocalTime.h"
#include "win/Module.h"

namespace CpS {

LogHookFn LogHook = nullptr;
bool LogSinkEnabled = false;

void LogLine(const std::string& line, const char* file, const char* function, int line_number, int level) {
  if (LogHook) {
    LogHook(line.c_str(), line.size(), file, function, line_number, level);
  } else if (LogSinkEnabled) {
    LogSink::Write(line.c_str(), line.size(), file, function, line_number, level);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

size_t LogSink::BufferSize(size_t length) {
  constexpr size_t kStackBuffer = 2048;
  return length + 200 > kStackBuffer ? length + 1024 : kStackBuffer;
}

std::string LogSink::Compose(const char* text, size_t length, const char* file, const char* function, int line) {
  if (!text || length == 0) return std::string();
  const size_t size = BufferSize(length);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return std::string();
  char* out = buffer.get();

  int written = FormatLocalTimeBuf(out, size, true, kTimeFormatTime);
  size_t used = written > 0 ? static_cast<size_t>(written) : 0;

  if (file) {
    // Only the file's own name: its folders say nothing in a log line.
    std::string where(file);
    const size_t cut = where.find_last_of("\\/");
    if (cut != std::string::npos) where.erase(0, cut + 1);
    where += "-";
    where += function ? function : "";
    int n = std::snprintf(out + used, size - used, " %s(%d)", where.c_str(), line);
    if (n > 0) used += std::min(static_cast<size_t>(n), size - used - 1);
  }
  if (used + 1 < size) {
    out[used++] = ' ';
    const size_t room = size - 1 - used;
    const size_t take = length < room ? length : room;
    std::memcpy(out + used, text, take);
    used += take;
  }
  return std::string(out, used);
}

void LogSink::Write(const char* text, size_t length, const char* file, const char* function, int line,
                    int /*level*/) {
  if (!text || length == 0) return;
  const std::string composed = Compose(text, length, file, function, line);
  if (composed.empty()) return;
  win::OutputDebugString(composed);
  std::fwrite(composed.data(), 1, composed.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace CpS
