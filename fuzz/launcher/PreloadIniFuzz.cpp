// "d_preload.ini": the count and the items of the preload list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "RunClient.h"

namespace {

// What every kept item must be: relative, without a ".." component (a name
// such as "..SO" is a file of the folder), ending in ".so" in any case.
bool Admissible(const std::string& item) {
  if (item.empty() || item[0] == '/' || item[0] == '\\') return false;
  std::string component;
  for (size_t i = 0; i <= item.size(); ++i) {
    if (i == item.size() || item[i] == '/' || item[i] == '\\') {
      if (component == "..") return false;
      component.clear();
    } else {
      component += item[i];
    }
  }
  if (item.size() < 3) return false;
  const char* tail = item.c_str() + item.size() - 3;
  return tail[0] == '.' && (tail[1] | 0x20) == 's' && (tail[2] | 0x20) == 'o';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = launcher::ParsePreloadList(std::string_view(reinterpret_cast<const char*>(data), size),
                                         [](const std::string&) { return true; });
  if (list.size() > 64) __builtin_trap();
  for (const std::string& item : list)
    if (!Admissible(item)) __builtin_trap();
  return 0;
}
