#include "SdkSystem.h"

#include <net/if_arp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "SdkText.h"
#include "win/KnownFolders.h"
#include "win/Module.h"

namespace Util {

namespace {

uint32_t AdapterType(const win::NetworkAdapter& adapter) {
  if (adapter.loopback || adapter.linkType == ARPHRD_LOOPBACK) return kAdapterTypeLoopback;
  if (adapter.linkType == ARPHRD_PPP) return kAdapterTypePpp;
  if (adapter.linkType >= ARPHRD_SLIP && adapter.linkType <= ARPHRD_CSLIP6) return kAdapterTypeSlip;
  return kAdapterTypeEthernet;
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string SdkFolderBase() {
  auto folder = win::GetKnownFolderPath(win::KnownFolder::RoamingAppData);
  if (folder && !folder->empty()) return *folder;
  return ModuleDirectory();
}

}  // namespace

std::vector<AdapterRecord> AdapterRecordsFrom(const std::vector<win::NetworkAdapter>& adapters) {
  std::vector<AdapterRecord> records;
  for (const auto& adapter : adapters) {
    AdapterRecord record;
    record.description = adapter.virtualDevice ? "Virtual" : adapter.name;
    record.type = AdapterType(adapter);
    record.address.assign(adapter.hardwareAddress.begin(),
                          adapter.hardwareAddress.begin() + std::min<size_t>(adapter.hardwareAddress.size(), 8));
    for (const auto& address : adapter.addresses) {
      if (address.ipVersion != 4) continue;
      char text[16];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                    address.bytes[3]);
      record.firstIp = text;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

int FindAdapterMac(const std::vector<AdapterRecord>& adapters, uint8_t mac[6]) {
  static const char* const kSkippedDescriptions[] = {
      "Loopback", "Bluetooth", "Virtual", "Pseudo", "VCD VNC Adapter", "P.P.P.o.E", "PPPoE", "WAN (PPP/SLIP) Interface"};
  static const uint8_t kSkippedAddress[6] = {0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00};
  static const uint8_t kZero[6] = {};
  int walked = 0;
  bool chosen = false;
  for (const auto& adapter : adapters) {
    walked++;
    if (chosen) continue;
    if (adapter.type == kAdapterTypeLoopback || adapter.type == 15 || adapter.type == kAdapterTypePpp ||
        adapter.type == kAdapterTypeSlip)
      continue;
    bool skip = false;
    for (const char* word : kSkippedDescriptions) skip = skip || Contains(adapter.description, word);
    if (skip || adapter.firstIp == "0.0.0.0") continue;
    uint8_t bytes[6] = {};
    std::memcpy(bytes, adapter.address.data(), std::min<size_t>(adapter.address.size(), 6));
    if (std::memcmp(bytes, kZero, 6) == 0 || std::memcmp(bytes, kSkippedAddress, 6) == 0) continue;
    std::memcpy(mac, bytes, 6);
    chosen = true;
  }
  return chosen ? walked : -walked;
}

int FindAdapterMac(uint8_t mac[6]) {
  std::vector<win::NetworkAdapter> adapters;
  if (!win::ListNetworkAdapters(&adapters)) return 0;
  return FindAdapterMac(AdapterRecordsFrom(adapters), mac);
}

std::string GetMacAddress() {
  uint8_t mac[6] = {};
  if (FindAdapterMac(mac) <= 0) return "000000000000";
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string ParseCpuName(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)) != "model name") continue;
    std::string name = Trim(line.substr(colon + 1));
    if (!name.empty()) return name;
  }
  return "0";
}

Reg::RegEdit::~RegEdit() {
  if (key != nullptr) win::RegCloseKey(key);
  key = nullptr;
  subKey.clear();
}

Reg::ReadRegEdit::ReadRegEdit(const std::u16string& sub) {
  subKey = sub;
  if (win::RegOpenKeyExW(root, subKey.c_str(), win::KEY_READ, &key) != win::ERROR_SUCCESS) key = nullptr;
}

std::u16string Reg::ReadRegEdit::ReadString(const std::u16string& valueName) const {
  if (key == nullptr) return std::u16string();
  uint8_t buffer[1000] = {};
  win::DWORD type = 0;
  win::DWORD size = sizeof buffer;
  if (win::RegQueryValueExW(key, valueName.c_str(), &type, buffer, &size) != win::ERROR_SUCCESS ||
      type != win::REG_SZ)
    return std::u16string();
  std::u16string text;
  for (win::DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = char16_t(buffer[i] | buffer[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string Reg::RegEdit::ReadCpuName() {
  const ReadRegEdit processor(u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
  const std::u16string name = processor.ReadString(u"ProcessorNameString");
  if (!name.empty()) return Utf16ToUtf8(name);
  // The stand-in's view does not describe processors: the kernel's text does.
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseCpuName(text.str());
}

std::string OsInfoFromRelease(const std::string& release) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') i++;
    return i > start;
  };
  if (!digits() || i >= release.size() || release[i] != '.') return "win_unknown";
  i++;
  if (!digits()) return "win_unknown";
  return "win_" + release.substr(0, i);
}

std::string QueryOsInfo() {
  static const std::string kept = [] {
    struct utsname names {};
    return uname(&names) == 0 ? OsInfoFromRelease(names.release) : std::string("win_unknown");
  }();
  return kept;
}

std::string IsWow64() { return "64"; }

bool IsVistaOrLater() { return true; }

std::string SdkDataFolder() {
  std::string path = JoinPath(SdkFolderBase(), "kqForpc");
  EnsureDirectory(path);
  return path;
}

std::string SdkDataSubfolder(const std::string& name) {
  std::string path = JoinPath(JoinPath(SdkFolderBase(), "kqForpc"), name);
  EnsureDirectory(path);
  return path;
}

std::string SdkTempSubfolder(const std::string& name) {
  std::string path = JoinPath(JoinPath(SdkFolderBase(), "kqForpc_tmp"), name);
  EnsureDirectory(path);
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == kPathSeparator) return folder + name;
  return folder + kPathSeparator + name;
}

bool SplitDirectory(const std::string& path, std::string* directory, std::string* name) {
  const size_t at = path.rfind(kPathSeparator);
  if (at == std::string::npos) return false;
  if (directory) *directory = path.substr(0, at + 1);
  if (name) *name = path.substr(at + 1);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  std::string directory;
  SplitDirectory(path, &directory, nullptr);
  return directory;
}

std::string ModulePath() { return win::ExecutablePath(); }

std::string ModuleDirectory() { return DirectoryOf(ModulePath()); }

bool PathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool RemovePath(const std::string& path) { return !path.empty() && std::remove(path.c_str()) == 0; }

bool MoveFileReplace(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return true;
  if (error != std::errc::cross_device_link) return false;
  // Another file system: copy, then remove the source.
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error)) return false;
  std::filesystem::remove(from, error);
  return true;
}

bool RenamePath(const std::string& from, const std::string& to) {
  std::rename(from.c_str(), to.c_str());
  return true;
}

int MakeDirectories(const std::u16string& path) { return EnsureDirectory(Utf16ToUtf8(path)); }

int EnsureDirectory(const std::string& path) {
  if (path.empty()) return -1;
  if (access(path.c_str(), F_OK) == 0) return 0;
  const size_t at = path.rfind(kPathSeparator);
  if (at != std::string::npos && at > 0 && EnsureDirectory(path.substr(0, at)) != 0) return -1;
  mkdir(path.c_str(), 0700);
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : -1;
}

}  // namespace Util
