// Stand-in of the crash-dump program. It writes no dump: it appends its
// argument vector as one JSON line ({"ppid":N,"argv":[...]}) to the file
// named by FAULTSCRIBE_RECORD, and exits with the code given by
// FAULTSCRIBE_EXIT_CODE (decimal or 0x hexadecimal; default 0), reported at
// full width through the exit-code channel so 1024 arrives as 1024.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/Process.h"

namespace {

std::string JsonString(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", *p);
          out += buf;
        } else {
          out.push_back(static_cast<char>(*p));
        }
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = getenv("FAULTSCRIBE_RECORD");
  if (record && *record) {
    std::string line = "{\"ppid\":" + std::to_string(getppid()) + ",\"argv\":[";
    for (int i = 0; i < argc; ++i) {
      if (i) line += ',';
      line += JsonString(argv[i]);
    }
    line += "]}\n";
    int fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t n = write(fd, line.data(), line.size());
      (void)n;
      close(fd);
    }
  }
  const char* code = getenv("FAULTSCRIBE_EXIT_CODE");
  uint32_t exitCode = code && *code ? static_cast<uint32_t>(strtoul(code, nullptr, 0)) : 0;
  return win::ReportExitCode(exitCode);
}
