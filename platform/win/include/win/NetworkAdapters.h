// Network adapters with their hardware addresses, in the system's order.
//
// Backed by getifaddrs: one entry per interface with a link-layer address,
// in interface-index order. Loopback interfaces report no hardware address
// (length 0), as the adapter list this replaces did. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct NetworkAdapter {
  std::string name;
  std::vector<uint8_t> hardwareAddress;  // empty when the adapter has none
};

// False when the system cannot list its adapters.
bool ListNetworkAdapters(std::vector<NetworkAdapter>* adapters);

}  // namespace win
