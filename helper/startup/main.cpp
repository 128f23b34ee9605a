#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "HelperMain.h"

namespace {

// The engine library, loaded at run time by the conference add-on, keeps a
// few thread-locals in the initial-exec model, so the process needs static
// TLS room beyond glibc's default reserve. Tunables are read only at start:
// the first start sets the room and starts the program again.
void EnsureStaticTlsRoom(char** argv) {
  const char* const kRoom = "glibc.rtld.optional_static_tls=65536";
  const char* given = getenv("GLIBC_TUNABLES");
  std::string tunables = given != nullptr ? given : "";
  if (tunables.find("glibc.rtld.optional_static_tls=") != std::string::npos) return;
  tunables = tunables.empty() ? kRoom : tunables + ":" + kRoom;
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Could not start again: go on without the room (the add-on reports that
  // the engine could not be loaded).
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStaticTlsRoom(argv);
  return quorvel::HelperMain(argc, argv);
}
