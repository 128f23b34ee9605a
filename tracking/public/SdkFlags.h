// The SDK's process-wide flags: clear when the library loads, set by the
// start-up (initialised), the cross-process start (crossProcess) and the
// real-time debug switch (realTimeDebug).
#pragma once

#include <atomic>
#include <string>

struct SdkFlags {
  static inline std::atomic<bool> initialised{false};
  static inline std::atomic<bool> crossProcess{false};
  static inline std::atomic<bool> realTimeDebug{false};
};

namespace KqPC {
// The SDK version every record carries: "1.0.0" until an initialisation
// export sets "1.3.0.4090". Any thread.
std::string SdkVersion();
void SetSdkVersion(const std::string& version);
inline std::string SdkVersionText() { return SdkVersion(); }
}  // namespace KqPC
