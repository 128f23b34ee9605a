// Writes `count` REG_DWORD values named "<prefix><n>" into one key, as fast as
// it can, so that the registry tests can run two writers at once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/Registry.h"
#include "win/Text.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::u16string path = win::Utf8ToUtf16(argv[1]);
  const std::string prefix = argv[2];
  const int count = atoi(argv[3]);
  win::HKEY key = nullptr;
  if (win::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), win::KEY_WRITE, &key) != win::ERROR_SUCCESS) return 1;
  for (int n = 0; n < count; ++n) {
    const std::u16string name = win::Utf8ToUtf16(prefix + std::to_string(n));
    const auto data = win::RegistryDwordData(static_cast<win::DWORD>(n));
    if (win::RegSetValueExW(key, name.c_str(), win::REG_DWORD, data.data(), 4) != win::ERROR_SUCCESS) return 1;
  }
  win::RegCloseKey(key);
  return 0;
}
