// Local wall-clock time for the add-on: stamps in micro- and milliseconds
// since the epoch (1 ms resolution) and formatted local times. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace CpS {

extern const char* const kTimeFormatDate;      // "%Y%m%d"
extern const char* const kTimeFormatDateTime;  // "%Y-%m-%d %H:%M:%S"
extern const char* const kTimeFormatTime;      // "%H:%M:%S"

uint64_t NowMicros();
uint64_t NowMillis();

// strftime of the local time into buffer, then ".mmm" when withMillis.
// Returns the length written; -1 (and an empty string when there is room for
// one) when size is below 24.
int FormatLocalTimeBuf(char* buffer, size_t size, bool withMillis, const char* format);
// The same through a 63-byte buffer.
std::string FormatLocalTime(const char* format, bool withMillis);

void SleepMs(unsigned milliseconds);

}  // namespace CpS
