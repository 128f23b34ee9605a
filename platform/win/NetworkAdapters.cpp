#include "win/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace win {

namespace {

// IFA_F_* bits of /proc/net/if_inet6 that keep an address from being used.
constexpr unsigned kNotPreferred = 0x08 /* dadfailed */ | 0x20 /* deprecated */ | 0x40 /* tentative */;

struct Inet6Key {
  uint8_t bytes[16];
  int index;
  bool operator<(const Inet6Key& other) const {
    int c = std::memcmp(bytes, other.bytes, 16);
    return c != 0 ? c < 0 : index < other.index;
  }
};

std::map<Inet6Key, unsigned> ReadInet6Flags() {
  std::map<Inet6Key, unsigned> flags;
  std::ifstream in("/proc/net/if_inet6");
  std::string hex, name;
  unsigned index, prefix, scope, value;
  while (in >> hex >> std::hex >> index >> prefix >> scope >> value >> name >> std::dec) {
    if (hex.size() != 32) continue;
    Inet6Key key{};
    for (int i = 0; i < 16; i++) key.bytes[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    key.index = (int)index;
    flags[key] = value;
  }
  return flags;
}

std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

void ReadSysfs(NetworkAdapter* adapter) {
  const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / adapter->name;
  std::error_code error;
  adapter->wireless = std::filesystem::is_directory(sys / "wireless", error);
  const std::filesystem::path device = std::filesystem::canonical(sys, error);
  adapter->virtualDevice = !error && device.string().rfind("/sys/devices/virtual/net/", 0) == 0;
  std::ifstream uevent(sys / "uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line == "DEVTYPE=wwan") adapter->mobileBroadband = true;
  const std::string type = ReadFirstLine(sys / "type");
  if (!type.empty()) adapter->linkType = std::atoi(type.c_str());
}

}  // namespace

bool ListNetworkAdapters(std::vector<NetworkAdapter>* adapters) {
  adapters->clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::map<int, NetworkAdapter> byIndex;
  std::map<std::string, int> indexByName;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    NetworkAdapter& adapter = byIndex[link->sll_ifindex];
    adapter.name = it->ifa_name ? it->ifa_name : "";
    adapter.index = link->sll_ifindex;
    adapter.up = (it->ifa_flags & IFF_UP) != 0;
    adapter.running = (it->ifa_flags & IFF_RUNNING) != 0;
    adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) || link->sll_hatype == ARPHRD_LOOPBACK;
    if (!adapter.loopback) {
      const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
      adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    }
    indexByName[adapter.name] = adapter.index;
  }
  const std::map<Inet6Key, unsigned> inet6Flags = ReadInet6Flags();
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto found = indexByName.find(it->ifa_name);
    if (found == indexByName.end()) continue;
    NetworkAdapterAddress address;
    if (family == AF_INET) {
      const auto* in4 = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
      std::memcpy(address.bytes, &in4->sin_addr, 4);
    } else {
      const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
      address.ipVersion = 6;
      std::memcpy(address.bytes, &in6->sin6_addr, 16);
      address.scope = in6->sin6_scope_id;
      Inet6Key key{};
      std::memcpy(key.bytes, address.bytes, 16);
      key.index = found->second;
      auto flags = inet6Flags.find(key);
      address.preferred = flags == inet6Flags.end() || (flags->second & kNotPreferred) == 0;
    }
    byIndex[found->second].addresses.push_back(address);
  }
  freeifaddrs(list);
  for (auto& [index, adapter] : byIndex) {
    ReadSysfs(&adapter);
    adapters->push_back(std::move(adapter));
  }
  return true;
}

}  // namespace win
