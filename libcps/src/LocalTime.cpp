#include "libcps/LocalTime.h"

#include <cstdio>
#include <ctime>

namespace CpS {

const char* const kTimeFormatDate = "%Y%m%d";
const char* const kTimeFormatDateTime = "%Y-%m-%d %H:%M:%S";
const char* const kTimeFormatTime = "%H:%M:%S";

namespace {

struct LocalNow {
  struct tm fields;
  long millis;
};

LocalNow ReadLocalNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  LocalNow result{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &result.fields);
  result.millis = now.tv_nsec / 1000000;
  return result;
}

}  // namespace

uint64_t NowMicros() {
  LocalNow now = ReadLocalNow();
  // Back through mktime as local time, daylight saving decided by the library.
  now.fields.tm_isdst = -1;
  const time_t seconds = mktime(&now.fields);
  return static_cast<uint64_t>(seconds) * 1000000u + static_cast<uint64_t>(now.millis) * 1000u;
}

uint64_t NowMillis() { return NowMicros() / 1000; }

int FormatLocalTimeBuf(char* buffer, size_t size, bool withMillis, const char* format) {
  if (size < 24) {
    if (buffer && size != 0) buffer[0] = '\0';
    return -1;
  }
  const LocalNow now = ReadLocalNow();
  size_t length = strftime(buffer, size, format, &now.fields);
  if (withMillis) {
    int n = std::snprintf(buffer + length, size - length, ".%3.3ld", now.millis);
    if (n > 0) length += static_cast<size_t>(n) < size - length ? static_cast<size_t>(n) : size - length - 1;
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::string FormatLocalTime(const char* format, bool withMillis) {
  char buffer[63];
  const int length = FormatLocalTimeBuf(buffer, sizeof buffer, withMillis, format);
  return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

void SleepMs(unsigned milliseconds) {
  struct timespec pause;
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace CpS
