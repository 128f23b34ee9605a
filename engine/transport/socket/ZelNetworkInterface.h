// ZelNetworkInterface: one usable unicast address of a network interface, or
// one address-less record for an interface without such an address, and the
// enumeration of the host's interfaces into a vector of them. Consumers
// filter the list themselves: it keeps loopback, tunnel and link-local
// addresses and interfaces that are down.
//
// A record owns its name string. Threads: the enumeration keeps no state;
// callers serialise their own vectors.
#ifndef ZEL_NETWORK_INTERFACE_H
#define ZEL_NETWORK_INTERFACE_H

#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Interface types.
#define ZEL_NETWORK_INTERFACE_TYPE_OTHER 0
#define ZEL_NETWORK_INTERFACE_TYPE_ETHERNET 1
#define ZEL_NETWORK_INTERFACE_TYPE_WIFI 2
#define ZEL_NETWORK_INTERFACE_TYPE_MOBILE_BROADBAND 3
#define ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK 4
#define ZEL_NETWORK_INTERFACE_TYPE_TUNNEL 5

#define ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX 8

typedef struct ZelNetworkInterface
{
    ZelString name;
    ZelBool up;  // only a record with an address of an interface that is up
    ZelInt32 type;
    ZelSocketAddress address;  // port 0; 0.0.0.0 for an address-less record
    ZelUint8 physicalAddress[ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX];
    ZelInt32 physicalAddressLength;  // 0 to 8
} ZelNetworkInterface;

// A record with address (port 0 required; an "any" address gives an
// address-less record). The name is copied with allocator. Null on failure.
ZelNetworkInterface *ZelNetworkInterfaceConstruct(ZelNetworkInterface *record, const char *name, ZelBool up,
                                                  ZelInt32 type, const ZelSocketAddress *address,
                                                  const ZelUint8 *physicalAddress, ZelInt32 physicalAddressLength,
                                                  ZelAllocator *allocator);
// An address-less record (up false).
ZelNetworkInterface *ZelNetworkInterfaceConstructNoAddress(ZelNetworkInterface *record, const char *name,
                                                           ZelInt32 type, const ZelUint8 *physicalAddress,
                                                           ZelInt32 physicalAddressLength, ZelAllocator *allocator);
ZelNetworkInterface *ZelNetworkInterfaceConstructCopy(ZelNetworkInterface *record, const ZelNetworkInterface *source);
ZelNetworkInterface *ZelNetworkInterfaceAssign(ZelNetworkInterface *record, const ZelNetworkInterface *source);
void ZelNetworkInterfaceDestruct(ZelNetworkInterface *record);
// Name, up, type, address (family, bytes, port) and physical address equal.
ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface *a, const ZelNetworkInterface *b);
// Records have no order: always false.
ZelBool ZelNetworkInterfaceLess(const ZelNetworkInterface *a, const ZelNetworkInterface *b);

ZEL_VECTOR_DECLARE(ZelNetworkInterface)
ZEL_VECTOR_DECLARE_EQUAL(ZelNetworkInterface)

// Empties interfaces and fills it with the host's records, names from
// allocator; false (vector empty) on failure.
ZelBool ZelNetworkInterfaceGetInterfaces(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator);

// Appends to addresses one address on transport for every record that is up
// and not loopback; false (addresses emptied) when one cannot be made or
// added (logged).
ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector_ZelTransportAddress *addresses,
                                                            const ZelVector_ZelNetworkInterface *interfaces,
                                                            ZelTransport *transport);

// Module start and stop (steps of the transport module's table).
ZelBool ZelNetworkInterfaceInitialize(void);
void ZelNetworkInterfaceUninitialize(void);

#endif  // ZEL_NETWORK_INTERFACE_H
