// Network adapters with their hardware addresses, link state, kind and
// unicast addresses, in the system's order.
//
// Backed by one getifaddrs walk plus /sys/class/net and /proc/net/if_inet6:
// one entry per interface with a link-layer address, in interface-index
// order; its IP addresses in the order the system lists them. Loopback
// interfaces report no hardware address (length 0), as the adapter list this
// replaces did. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct NetworkAdapterAddress {
  int ipVersion = 4;       // 4 or 6
  uint8_t bytes[16] = {};  // network order; 4 used for IPv4
  uint32_t scope = 0;      // IPv6 scope id
  // IPv6 addresses flagged tentative, failed duplicate detection or
  // deprecated are not preferred; IPv4 addresses always are.
  bool preferred = true;
};

struct NetworkAdapter {
  std::string name;
  std::vector<uint8_t> hardwareAddress{};  // empty when the adapter has none
  int index = 0;
  bool up = false;       // administratively up
  bool running = false;  // the link is operational
  bool loopback = false;
  bool wireless = false;         // has a wireless directory in /sys
  bool mobileBroadband = false;  // DEVTYPE=wwan in its uevent
  int linkType = -1;             // /sys/class/net/<name>/type (ARPHRD_*), -1 when unknown
  bool virtualDevice = false;    // a software device (under /sys/devices/virtual/net)
  std::vector<NetworkAdapterAddress> addresses{};
};

// False when the system cannot list its adapters.
bool ListNetworkAdapters(std::vector<NetworkAdapter>* adapters);

}  // namespace win
