// ZelTransportAddress: where a transport reaches its peer: the transport
// plug-in, a socket address, the plug-in's own data and an optional name,
// with a flag word saying which parts are present. The address owns its
// name string and, through the plug-in's operations, its plug-in data. Also
// the vector of addresses, ZelVector_ZelTransportAddress.
//
// An address may be moved by copying its bytes (its plug-in data lives
// outside it); the vector relies on that only for assignment.
//
// Threads: an address is used by one thread at a time.
#ifndef ZEL_TRANSPORT_ADDRESS_H
#define ZEL_TRANSPORT_ADDRESS_H

#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Flag word bits.
#define ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS 0x001u
#define ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA 0x002u
#define ZEL_TRANSPORT_ADDRESS_HAS_NAME 0x004u
// The transport module's defaults for a new address.
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS 0x180u
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE 1u
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE_MASK 0xFFFF0000u

struct ZelTransportAddress
{
    const ZelTransportPlugIn *plugIn;
    ZelSocketAddress socketAddress;
    void *plugInData;
    ZelUint32 flags;
    ZelUint32 state;      // the two state words that follow the flags
    ZelUint32 stateMask;
    ZelString name;
};

// Defaults, then the plug-in's default-address operation (when it has one).
// The address, or null (nothing left to destruct) when that operation fails.
ZelTransportAddress *ZelTransportAddressConstructDefault(ZelTransportAddress *address,
                                                         const ZelTransportPlugIn *plugIn);
// Defaults, then the plug-in's from-socket-address operation, or (without
// one) a copy of socketAddress. The address, or null.
ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *address,
                                                                   const ZelTransportPlugIn *plugIn,
                                                                   const ZelSocketAddress *socketAddress);
// Copies the transport, the flagged parts and the plug-in data (through the
// plug-in's copy operation). The address, or null when a part cannot be
// copied; a refused plug-in copy is logged.
ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *address,
                                                      const ZelTransportAddress *source);
// Releases the plug-in data and the name when flagged.
void ZelTransportAddressDestruct(ZelTransportAddress *address);

ZEL_VECTOR_DECLARE(ZelTransportAddress)

#endif  // ZEL_TRANSPORT_ADDRESS_H
