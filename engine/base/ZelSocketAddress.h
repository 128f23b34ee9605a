// ZelSocketAddress: an IP address with a port and a scope, as sockets take
// it. A plain value: constructing never fails and there is nothing to free.
// The transport layer adds the operations it needs beyond these.
#ifndef ZEL_SOCKET_ADDRESS_H
#define ZEL_SOCKET_ADDRESS_H

#include "ZelIpAddress.h"
#include "ZelTypes.h"

typedef struct ZelSocketAddress
{
    ZelUint32 family;    // 2 for IPv4
    ZelUint8 bytes[16];  // 4 used for IPv4, else 16, network order
    ZelUint16 port;
    ZelUint32 scope;
} ZelSocketAddress;

// The family and address bytes of ip (4 bytes for IPv4, else 16), port, and
// scope 0. Returns address.
ZelSocketAddress *ZelSocketAddressConstruct(ZelSocketAddress *address, const ZelIpAddress *ip, ZelUint16 port);
// Copies family, the 4 or 16 address bytes (by the source's family), port and
// scope. Returns address.
ZelSocketAddress *ZelSocketAddressConstructCopy(ZelSocketAddress *address, const ZelSocketAddress *source);

#endif  // ZEL_SOCKET_ADDRESS_H
