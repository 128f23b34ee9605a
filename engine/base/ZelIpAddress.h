// ZelIpAddress: an IP address as the transport layer passes it around: the
// address family (2 for IPv4) and the address bytes in network order (4 used
// for IPv4, 16 otherwise). A plain value; copy it freely. The transport
// layer adds its parsing and formatting.
#ifndef ZEL_IP_ADDRESS_H
#define ZEL_IP_ADDRESS_H

#include "ZelTypes.h"

// The family value of IPv4 addresses.
#define ZEL_ADDRESS_FAMILY_IPV4 2u

typedef struct ZelIpAddress
{
    ZelUint32 family;
    ZelUint8 bytes[16];
} ZelIpAddress;

#endif  // ZEL_IP_ADDRESS_H
