// The component library's log: the helper's line layout
// "[pid:tid:LEVEL yyyy/mm/dd hh:mm:ss.mmm] file(line) format\n", built as a
// wide line and handed with the caller's arguments to Fenlog's wide write.
// The loader and the default logger are the helper's (CppModuleLoader,
// GetDefaultLogger); without the library nothing is written.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "HelperLog.h"

namespace deskpane {

// The local time stamp, "%d/%02d/%02d %02d:%02d:%02d.%03d".
std::u16string FormatLogTime();
// "pid:tid:LEVEL " (INFO, WARNING, ERROR, FATAL, else UNKNOWN).
std::u16string FormatLogHeader(int level);

// Writes one line through the holder's logger; false without a logger, else
// the logger's answer. `file` is the source file's name without folders.
bool WriteLogLine(quorvel::FenLogger* holder, int level, const char16_t* file, int line, const char16_t* format, ...);
bool WriteLogLineV(quorvel::FenLogger* holder, int level, const char16_t* file, int line, const char16_t* format,
                   va_list args);

// Tests fix the process id, thread id and time the lines carry; null goes
// back to the real ones.
struct LogIdentity {
  uint32_t pid;
  uint32_t tid;
  quorvel::LogTime time;
};
void SetLogIdentityForTesting(const LogIdentity* identity);

}  // namespace deskpane

#define DESKPANE_LOG(level, format, ...)                                                                   \
  ::deskpane::WriteLogLine(::quorvel::GetDefaultLogger(), (level),                                        \
                           ::deskpane::internal::BaseName(u"" __FILE__), __LINE__, format __VA_OPT__(, ) \
                               __VA_ARGS__)

namespace deskpane::internal {
const char16_t* BaseName(const char16_t* path);
}  // namespace deskpane::internal
