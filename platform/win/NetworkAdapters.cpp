#include "win/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>

namespace win {

bool ListNetworkAdapters(std::vector<NetworkAdapter>* adapters) {
  adapters->clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  struct Entry {
    int index;
    NetworkAdapter adapter;
  };
  std::vector<Entry> entries;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
    Entry entry{link->sll_ifindex, {it->ifa_name ? it->ifa_name : "", {}}};
    const bool loopback = (it->ifa_flags & IFF_LOOPBACK) || link->sll_hatype == ARPHRD_LOOPBACK;
    if (!loopback) {
      const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
      entry.adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    }
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
  for (Entry& entry : entries) adapters->push_back(std::move(entry.adapter));
  return true;
}

}  // namespace win
