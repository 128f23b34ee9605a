#include <algorithm>
#include <filesystem>
#include <fstream>

#include "MacAddress.h"
#include "ScriptFixture.h"

namespace quorvel::renderer::testing {
namespace {

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The first interface, in index order, that is not a loopback and has a
// 6-byte address, as /sys describes them.
std::string ExpectedFromSysfs() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    const auto& path = entry.path();
    if (ReadLine(path / "type") == "772" || ReadLine(path / "addr_len") != "6") continue;
    std::string address = ReadLine(path / "address");
    std::transform(address.begin(), address.end(), address.begin(), ::toupper);
    found.emplace_back(std::stoi(ReadLine(path / "ifindex")), address);
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? std::string() : found.front().second;
}

using MacAddressTest = ScriptFixture;

TEST_F(MacAddressTest, ObjectReturnsFirstSixByteAdapterAddress) {
  Bind("mac", CreateMacAddressObject);
  EXPECT_EQ(Eval("mac.getMacAddress(1, 2)"), "\"" + ExpectedFromSysfs() + "\"");
  EXPECT_EQ(Eval("mac.getMacAddress = 0; typeof mac.getMacAddress"), "\"function\"");
}

}  // namespace
}  // namespace quorvel::renderer::testing
