#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "win/NetworkAdapters.h"

namespace {

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Each adapter's address agrees with what /sys tells about the interface.
TEST(NetworkAdaptersTest, AddressesMatchSysfsAndLoopbackHasNone) {
  std::vector<win::NetworkAdapter> adapters;
  ASSERT_TRUE(win::ListNetworkAdapters(&adapters));
  int lastIndex = 0;
  for (const win::NetworkAdapter& adapter : adapters) {
    const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / adapter.name;
    if (!std::filesystem::exists(sys)) continue;
    const int index = std::stoi(ReadLine(sys / "ifindex"));
    EXPECT_GT(index, lastIndex) << adapter.name;
    lastIndex = index;
    if (ReadLine(sys / "type") == "772") {
      EXPECT_TRUE(adapter.hardwareAddress.empty()) << adapter.name;
      continue;
    }
    std::string text;
    for (uint8_t byte : adapter.hardwareAddress) {
      char part[4];
      snprintf(part, sizeof part, text.empty() ? "%02x" : ":%02x", byte);
      text += part;
    }
    EXPECT_EQ(text, ReadLine(sys / "address")) << adapter.name;
  }
}

}  // namespace
