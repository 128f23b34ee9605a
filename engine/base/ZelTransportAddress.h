// ZelTransportAddress: an endpoint on one transport: the transport it
// belongs to, an optional socket address, the ICE attributes of a candidate
// (connection mode, foundation, priority, type, related address, state,
// default mark), a port range for binding and data owned by the transport,
// each guarded by a presence bit of flags. Also the vector of addresses,
// ZelVector_ZelTransportAddress.
//
// The address owns its foundation string and, through the transport's
// hooks, its plug-in data. An address may be moved by copying its bytes
// (the vector relies on that for assignment).
//
// Threads: an address is used by one thread at a time.
#ifndef ZEL_TRANSPORT_ADDRESS_H
#define ZEL_TRANSPORT_ADDRESS_H

#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Presence bits of flags.
#define ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS 0x001u
#define ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE 0x002u
#define ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION 0x004u
#define ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY 0x008u
#define ZEL_TRANSPORT_ADDRESS_HAS_TYPE 0x010u
#define ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS 0x020u
#define ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA 0x040u
#define ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT 0x080u
#define ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT 0x100u
#define ZEL_TRANSPORT_ADDRESS_IS_DEFAULT 0x200u
// A new address: port range 0 to 65535 present, state valid.
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS 0x180u
#define ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE 1u

// Connection modes.
#define ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE 1u
#define ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE 2u
#define ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN 3u
// Candidate types.
#define ZEL_TRANSPORT_ADDRESS_TYPE_HOST 1u
#define ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX 2u
#define ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX 3u
#define ZEL_TRANSPORT_ADDRESS_TYPE_RELAY 4u
// States.
#define ZEL_TRANSPORT_ADDRESS_STATE_VALID 1u
#define ZEL_TRANSPORT_ADDRESS_STATE_PENDING 2u
#define ZEL_TRANSPORT_ADDRESS_STATE_INVALID 3u
#define ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE 4u

struct ZelTransportAddress
{
    ZelTransport *transport;
    ZelSocketAddress socketAddress;
    ZelUint32 connectionMode;
    ZelString foundation;
    ZelUint32 priority;
    ZelUint32 type;
    ZelSocketAddress relatedAddress;
    void *plugInData;
    ZelUint32 state;
    ZelUint16 minPort;
    ZelUint16 maxPort;
    ZelUint32 flags;
};

// Defaults, then the transport's ConstructDefaultAddress (when offered).
// The address, or null (nothing left to destruct) when the hook fails.
ZelTransportAddress *ZelTransportAddressConstructDefault(ZelTransportAddress *address, ZelTransport *transport);
// Defaults, then the transport's ConstructAddressFromSocketAddress, or
// (without it) a copy of socketAddress. The address, or null.
ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *address,
                                                                   ZelTransport *transport,
                                                                   const ZelSocketAddress *socketAddress);
// Defaults, then the transport's ConstructAddressFromString; without it, an
// empty text gives an address without socket address and any other text
// must be exactly a numeric socket address. The address, or null.
ZelTransportAddress *ZelTransportAddressConstructFromString(ZelTransportAddress *address, ZelTransport *transport,
                                                            const char *text, ZelUint32 length);
// A copy of every present member; the plug-in data through the transport's
// CopyAddressPlugInData. Null (flags 0, nothing to free) when the foundation
// cannot be copied or the hook fails (logged).
ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *address,
                                                      const ZelTransportAddress *source);
// Releases the plug-in data (through the transport) and the foundation.
void ZelTransportAddressDestruct(ZelTransportAddress *address);

static inline ZelTransport *ZelTransportAddressGetTransport(const ZelTransportAddress *a) { return a->transport; }
// The data when present, else null.
void *ZelTransportAddressGetPlugInData(const ZelTransportAddress *address);
// Replaces the data (the old data goes to DestructAddressPlugInData); true.
ZelBool ZelTransportAddressSetPlugInData(ZelTransportAddress *address, void *data);
// The transport's GetAddressAsStr, else the socket-address text, else "";
// returns the length of the whole text.
ZelUint32 ZelTransportAddressGetAddressAsStr(const ZelTransportAddress *address, char *buffer, ZelUint32 size);

// Member accessors: a getter returns null (pointers) or false (values) when
// the member is absent; a setter stores the value and its presence bit.
const ZelSocketAddress *ZelTransportAddressGetSocketAddress(const ZelTransportAddress *address);
void ZelTransportAddressSetSocketAddress(ZelTransportAddress *address, const ZelSocketAddress *socketAddress);
ZelBool ZelTransportAddressGetConnectionMode(const ZelTransportAddress *address, ZelUint32 *mode);
void ZelTransportAddressSetConnectionMode(ZelTransportAddress *address, ZelUint32 mode);
const ZelString *ZelTransportAddressGetFoundation(const ZelTransportAddress *address);
// False (address unchanged) when the string cannot be made.
ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress *address, const char *foundation, ZelAllocator *allocator);
ZelBool ZelTransportAddressGetPriority(const ZelTransportAddress *address, ZelUint32 *priority);
void ZelTransportAddressSetPriority(ZelTransportAddress *address, ZelUint32 priority);
ZelBool ZelTransportAddressGetType(const ZelTransportAddress *address, ZelUint32 *type);
void ZelTransportAddressSetType(ZelTransportAddress *address, ZelUint32 type);
const ZelSocketAddress *ZelTransportAddressGetRelatedAddress(const ZelTransportAddress *address);
void ZelTransportAddressSetRelatedAddress(ZelTransportAddress *address, const ZelSocketAddress *related);
static inline ZelUint32 ZelTransportAddressGetState(const ZelTransportAddress *a) { return a->state; }
static inline void ZelTransportAddressSetState(ZelTransportAddress *a, ZelUint32 state) { a->state = state; }
ZelBool ZelTransportAddressGetMinPort(const ZelTransportAddress *address, ZelUint16 *port);
void ZelTransportAddressSetMinPort(ZelTransportAddress *address, ZelUint16 port);
ZelBool ZelTransportAddressGetMaxPort(const ZelTransportAddress *address, ZelUint16 *port);
void ZelTransportAddressSetMaxPort(ZelTransportAddress *address, ZelUint16 port);
static inline ZelBool ZelTransportAddressIsDefault(const ZelTransportAddress *a)
{
    return (a->flags & ZEL_TRANSPORT_ADDRESS_IS_DEFAULT) != 0;
}
void ZelTransportAddressSetDefault(ZelTransportAddress *address, ZelBool isDefault);

// Name tables: "act", "pass", "so"; "host", "srflx", "prflx", "relay";
// "valid", "pending", "invalid", "duplicate"; "xxx-invalid-..." otherwise.
const char *ZelTransportConnectionModeGetName(ZelUint32 mode);
// Exactly "act", "pass" or "so"; false for any other text.
ZelBool ZelTransportConnectionModeFromString(const char *text, ZelUint32 *mode);
const char *ZelTransportAddressTypeToCStr(ZelUint32 type);
ZelBool ZelTransportAddressTypeFromCStr(const char *text, ZelUint32 *type);
const char *ZelTransportAddressStateGetName(ZelUint32 state);

ZEL_VECTOR_DECLARE(ZelTransportAddress)

#endif  // ZEL_TRANSPORT_ADDRESS_H
