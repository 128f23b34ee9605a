// The static configuration: GBK bytes searched for the version and the
// program name markers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "LauncherPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::StaticConfig config =
      launcher::ParseStaticConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  // Each input byte gives at most one UTF-16 unit (a byte that is not GBK
  // becomes U+FFFD), and a unit at most 3 bytes of UTF-8. The program name
  // ends where its closing text starts, so never holds it.
  if (config.programName.size() > 3 * size || config.version.size() > 3 * size) __builtin_trap();
  if (config.programName.find(".exe</item>") != std::string::npos) __builtin_trap();
  launcher::ChannelOfProgramName(config.programName);
  return 0;
}
