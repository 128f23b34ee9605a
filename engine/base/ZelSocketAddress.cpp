// Socket addresses.
#include "ZelSocketAddress.h"

#include <string.h>

namespace {

inline ZelUint32 AddressLength(ZelUint32 family)
{
    return family == ZEL_ADDRESS_FAMILY_IPV4 ? 4u : 16u;
}

}  // namespace

ZelSocketAddress *ZelSocketAddressConstruct(ZelSocketAddress *address, const ZelIpAddress *ip, ZelUint16 port)
{
    memset(address, 0, sizeof(*address));
    address->family = ip->family;
    memcpy(address->bytes, ip->bytes, AddressLength(ip->family));
    address->port = port;
    address->scope = 0;
    return address;
}

ZelSocketAddress *ZelSocketAddressConstructCopy(ZelSocketAddress *address, const ZelSocketAddress *source)
{
    if (address == source)
        return address;
    memset(address, 0, sizeof(*address));
    address->family = source->family;
    memcpy(address->bytes, source->bytes, AddressLength(source->family));
    address->port = source->port;
    address->scope = source->scope;
    return address;
}
