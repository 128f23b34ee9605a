// Machine facts over fixture machines and over this machine, and the SDK
// folders and path helpers.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "SdkSystem.h"
#include "TrackingTestSupport.h"

namespace {

using Util::AdapterRecord;

AdapterRecord Adapter(const std::string& description, uint32_t type, std::vector<uint8_t> address,
                      const std::string& ip) {
  AdapterRecord record;
  record.description = description;
  record.type = type;
  record.address = std::move(address);
  record.firstIp = ip;
  return record;
}

std::string Hex(const uint8_t mac[6]) {
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

TEST(SdkSystemTest, FindAdapterMacOverFixtures) {
  const std::vector<uint8_t> a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, b = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  const AdapterRecord loopback = Adapter("lo", Util::kAdapterTypeLoopback, {}, "127.0.0.1");
  const AdapterRecord virt = Adapter("Virtual", 6, b, "10.0.0.2");
  const AdapterRecord noIp = Adapter("eth9", 6, b, "0.0.0.0");
  const AdapterRecord reserved = Adapter("eth8", 6, {0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00}, "10.0.0.3");
  const AdapterRecord ppp = Adapter("ppp0", Util::kAdapterTypePpp, b, "10.0.0.4");
  const AdapterRecord first = Adapter("eth0", 6, a, "192.168.1.2");
  const AdapterRecord second = Adapter("eth1", 6, b, "192.168.1.3");
  struct Case {
    std::vector<AdapterRecord> list;
    int walked;
    std::string mac;
  } cases[] = {
      {{loopback, virt}, -2, "000000000000"},
      {{noIp, reserved, ppp, first}, 4, "001122334455"},
      {{first, second}, 2, "001122334455"},
      {{second, first}, 2, "02aabbccddee"},
      {{}, 0, "000000000000"},
  };
  for (const Case& c : cases) {
    uint8_t mac[6] = {};
    EXPECT_EQ(Util::FindAdapterMac(c.list, mac), c.walked);
    EXPECT_EQ(Hex(mac), c.mac);
  }
}

TEST(SdkSystemTest, AdapterRecordsFromSystemList) {
  win::NetworkAdapter lo, veth, nic;
  lo.name = "lo";
  lo.loopback = true;
  lo.linkType = 772;
  veth.name = "veth0";
  veth.virtualDevice = true;
  veth.hardwareAddress = {2, 0, 0, 0, 0, 1};
  nic.name = "enp1s0";
  nic.linkType = 1;
  nic.hardwareAddress = {0, 1, 2, 3, 4, 5};
  win::NetworkAdapterAddress v6, v4;
  v6.ipVersion = 6;
  v4.bytes[0] = 10, v4.bytes[1] = 1, v4.bytes[2] = 2, v4.bytes[3] = 3;
  nic.addresses = {v6, v4};
  win::NetworkAdapter ppp = nic;
  ppp.linkType = 512;
  const auto records = Util::AdapterRecordsFrom({lo, veth, nic, ppp});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, Util::kAdapterTypeLoopback);
  EXPECT_EQ(records[1].description, "Virtual");
  EXPECT_EQ(records[1].firstIp, "0.0.0.0");
  EXPECT_EQ(records[2].firstIp, "10.1.2.3");
  EXPECT_EQ(records[2].type, Util::kAdapterTypeEthernet);
  EXPECT_EQ(records[3].type, Util::kAdapterTypePpp);
  uint8_t mac[6] = {};
  EXPECT_EQ(Util::FindAdapterMac(records, mac), 4);
  EXPECT_EQ(Hex(mac), "000102030405");
}

// On this machine: the chosen MAC is one physical interface's address (or
// zeros when the machine has no physical interface with an address).
TEST(SdkSystemTest, MacOfThisMachine) {
  const std::string mac = Util::GetMacAddress();
  ASSERT_EQ(mac.size(), 12u);
  std::vector<std::string> physical;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::error_code error;
    const auto real = std::filesystem::canonical(entry.path(), error);
    if (error || real.string().find("/sys/devices/virtual/") == 0) continue;
    std::string address = trackingtest::ReadFile((entry.path() / "address").string());
    address.erase(std::remove(address.begin(), address.end(), ':'), address.end());
    address.erase(std::remove(address.begin(), address.end(), '\n'), address.end());
    physical.push_back(address);
  }
  if (mac == "000000000000") {
    std::printf("no physical adapter with an IPv4 address (%zu physical)\n", physical.size());
  } else {
    EXPECT_NE(std::find(physical.begin(), physical.end(), mac), physical.end()) << mac;
  }
}

TEST(SdkSystemTest, ProcessorName) {
  EXPECT_EQ(Util::ParseCpuName("processor\t: 0\nmodel name\t: Example CPU @ 2.00GHz\n"), "Example CPU @ 2.00GHz");
  EXPECT_EQ(Util::ParseCpuName("processor\t: 0\nFeatures\t: fp\n"), "0");
  EXPECT_EQ(Util::ParseCpuName(""), "0");
  // On this machine: what lscpu reports.
  FILE* pipe = popen("LC_ALL=C lscpu | sed -n 's/^Model name: *//p' | head -n 1", "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string expected = got ? line : "";
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
  EXPECT_EQ(Util::Reg::RegEdit::ReadCpuName(), expected.empty() ? "0" : expected);
}

// The registry reader over the stand-in's local-machine view, seeded per row.
TEST(SdkSystemTest, RegistryReaderAndTheProcessorNameItGives) {
  const std::u16string key = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  const std::u16string name = u"ProcessorNameString";
  const std::u16string longText(600, u'x');  // 1,202 bytes with its NUL: over the buffer
  std::vector<uint8_t> cut = win::RegistryStringData(u"Seeded CPU");
  cut.insert(cut.end() - 2, {0, 0, 'Z', 0});  // "Seeded CPU", NUL, "Z", NUL
  struct Row {
    const char* what;
    win::DWORD type;
    std::vector<uint8_t> data;
    std::u16string read;
  } rows[] = {
      {"a text", win::REG_SZ, win::RegistryStringData(u"Seeded CPU @ 3.00GHz"), u"Seeded CPU @ 3.00GHz"},
      {"a text with an inner NUL", win::REG_SZ, cut, u"Seeded CPU"},
      {"another type", win::REG_DWORD, win::RegistryDwordData(7), u""},
      {"a text over 1000 bytes", win::REG_SZ, win::RegistryStringData(longText), u""},
  };
  for (const Row& row : rows) {
    win::RegistryClearViewSeeds();
    win::RegistrySeedViewValue(HKEY_LOCAL_MACHINE, key, name, row.type, row.data);
    Util::Reg::ReadRegEdit reader(key);
    EXPECT_NE(reader.key, nullptr) << row.what;
    EXPECT_TRUE(reader.ReadString(name) == row.read) << row.what;
    EXPECT_TRUE(reader.ReadString(u"Missing").empty()) << row.what;
  }
  win::RegistryClearViewSeeds();
  win::RegistrySeedViewValue(HKEY_LOCAL_MACHINE, key, name, win::REG_SZ,
                             win::RegistryStringData(u"Seeded CPU @ 3.00GHz"));
  EXPECT_EQ(Util::Reg::RegEdit::ReadCpuName(), "Seeded CPU @ 3.00GHz");
  win::RegistryClearViewSeeds();
  // A key that does not open reads empty.
  Util::Reg::ReadRegEdit absent(u"HARDWARE\\NoSuchKey");
  EXPECT_EQ(absent.key, nullptr);
  EXPECT_TRUE(absent.ReadString(name).empty());
}

TEST(SdkSystemTest, OsInfo) {
  EXPECT_EQ(Util::OsInfoFromRelease("6.1.0-13-amd64"), "win_6.1");
  EXPECT_EQ(Util::OsInfoFromRelease("10.0"), "win_10.0");
  EXPECT_EQ(Util::OsInfoFromRelease("6"), "win_unknown");
  EXPECT_EQ(Util::OsInfoFromRelease(""), "win_unknown");
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(Util::QueryOsInfo(), Util::OsInfoFromRelease(names.release));
  EXPECT_EQ(Util::IsWow64(), "64");
}

TEST(SdkSystemTest, PathHelpers) {
  EXPECT_EQ(Util::JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(Util::JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(Util::JoinPath("", "b"), "/b");
  std::string dir = "keep", name = "keep";
  EXPECT_FALSE(Util::SplitDirectory("plain", &dir, &name));
  EXPECT_EQ(dir, "keep");
  EXPECT_TRUE(Util::SplitDirectory("/x/y.db", &dir, &name));
  EXPECT_EQ(dir, "/x/");
  EXPECT_EQ(name, "y.db");
  EXPECT_EQ(Util::DirectoryOf("plain"), "");
  EXPECT_FALSE(Util::ModulePath().empty());
  EXPECT_EQ(Util::ModuleDirectory().back(), '/');
  EXPECT_EQ(Util::EnsureDirectory(""), -1);
}

TEST(SdkSystemTest, SdkFoldersAreMadeUnderTheUsersFolder) {
  trackingtest::TempDir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
  EXPECT_EQ(Util::SdkDataSubfolder("store"), home.Path() + "/kqForpc/store");
  EXPECT_TRUE(std::filesystem::is_directory(home.Path() + "/kqForpc/store"));
  EXPECT_EQ(Util::SdkDataFolder(), home.Path() + "/kqForpc");
  EXPECT_EQ(Util::SdkTempSubfolder("d"), home.Path() + "/kqForpc_tmp/d");
  EXPECT_TRUE(std::filesystem::is_directory(home.Path() + "/kqForpc_tmp/d"));
  // A file where a folder should be: the path comes back, the folder is not made.
  trackingtest::WriteFile(home.File("blocked"), "x");
  EXPECT_EQ(Util::EnsureDirectory(home.File("blocked/sub")), -1);
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SdkSystemTest, FileOperations) {
  trackingtest::TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  trackingtest::WriteFile(a, "one");
  trackingtest::WriteFile(b, "two");
  EXPECT_TRUE(Util::PathExists(a));
  EXPECT_TRUE(Util::MoveFileReplace(a, b));
  EXPECT_FALSE(Util::PathExists(a));
  EXPECT_EQ(trackingtest::ReadFile(b), "one");
  EXPECT_FALSE(Util::MoveFileReplace(a, b));
  EXPECT_TRUE(Util::RemovePath(b));
  EXPECT_FALSE(Util::RemovePath(b));
  const std::string nested = dir.File("x/y");
  EXPECT_EQ(Util::MakeDirectories(std::u16string(nested.begin(), nested.end())), 0);
  EXPECT_TRUE(Util::PathExists(dir.File("x/y")));
}

}  // namespace
