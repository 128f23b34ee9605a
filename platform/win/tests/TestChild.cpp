// A child program for the process tests.
//   report <code>           exit with the full code through the channel
//   status <n>              exit with status n, reporting nothing
//   args <file> <args...>   write each argument on its own line, exit 0
//   signal <n>              end by signal n
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "win/Process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!strcmp(argv[1], "report") && argc == 3) return win::ReportExitCode(static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)));
  if (!strcmp(argv[1], "status") && argc == 3) return atoi(argv[2]);
  if (!strcmp(argv[1], "args") && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    return 0;
  }
  if (!strcmp(argv[1], "signal") && argc == 3) {
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
  }
  return 2;
}
