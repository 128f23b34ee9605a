#include "DeskpaneLog.h"

#include <atomic>

#include "StringUtil.h"
#include "fenlog/Fenlog.h"
#include "win/Process.h"
#include "win/Text.h"

namespace deskpane {
namespace {

std::atomic<const LogIdentity*> g_identity{nullptr};

LogIdentity CurrentIdentity() {
  if (const LogIdentity* fixed = g_identity.load()) return *fixed;
  return LogIdentity{win::GetCurrentProcessId(), win::GetCurrentThreadId(), quorvel::CurrentLogTime()};
}

}  // namespace

void SetLogIdentityForTesting(const LogIdentity* identity) { g_identity.store(identity); }

std::u16string FormatLogTime() { return win::Utf8ToUtf16(quorvel::FormatLogStamp(CurrentIdentity().time)); }

std::u16string FormatLogHeader(int level) {
  const LogIdentity id = CurrentIdentity();
  return win::Utf8ToUtf16(quorvel::PrintfToString("%u:%u:%s ", id.pid, id.tid, quorvel::LogLevelText(level)));
}

bool WriteLogLineV(quorvel::FenLogger* holder, int level, const char16_t* file, int line, const char16_t* format,
                   va_list args) {
  if (!holder || !holder->handle()) return false;
  const LogIdentity id = CurrentIdentity();
  // The helper's formatter builds the line; the format is carried through it
  // as UTF-8 and widened back whole.
  const std::string narrow = quorvel::FormatLogLine(id.pid, id.tid, level, id.time,
                                                    win::Utf16ToUtf8(file ? file : u""), line,
                                                    win::Utf16ToUtf8(format ? format : u"").c_str());
  const std::u16string wide = win::Utf8ToUtf16(narrow);
  return holder->handle()->LogW(level, wide.c_str(), args) != 0;
}

bool WriteLogLine(quorvel::FenLogger* holder, int level, const char16_t* file, int line, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool written = WriteLogLineV(holder, level, file, line, format, args);
  va_end(args);
  return written;
}

namespace internal {
const char16_t* BaseName(const char16_t* path) {
  const char16_t* base = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'/' || *p == u'\\') base = p + 1;
  return base;
}
}  // namespace internal

}  // namespace deskpane
