// ZelSocketAddress: an IP address with a port and an IPv6 scope, as sockets
// take it, with its text form ("192.0.2.1:5060", "[2001:db8::1]:443") and
// the conversion to and from the system's socket address structures. A plain
// value: constructing never fails and there is nothing to free. Its first
// members are those of ZelIpAddress.
//
// Threads: none inside; all functions are reentrant.
#ifndef ZEL_SOCKET_ADDRESS_H
#define ZEL_SOCKET_ADDRESS_H

#include "ZelIpAddress.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelSocketAddress
{
    ZelUint32 family;    // 2 IPv4, 23 IPv6
    ZelUint8 bytes[16];  // 4 used for IPv4, else 16, network order
    ZelUint16 port;      // host order
    ZelUint32 scope;     // IPv6 scope id; 0 for IPv4
} ZelSocketAddress;

// The longest socket-address text without the NUL: "[" 45 "]:65535".
#define ZEL_SOCKET_ADDRESS_MAX_TEXT 53u

// The family and address bytes of ip (4 bytes for IPv4, else 16), port, and
// scope 0. Returns address.
ZelSocketAddress *ZelSocketAddressConstruct(ZelSocketAddress *address, const ZelIpAddress *ip, ZelUint16 port);
// Copies family, the 4 or 16 address bytes (by the source's family), port and
// scope. Returns address.
ZelSocketAddress *ZelSocketAddressConstructCopy(ZelSocketAddress *address, const ZelSocketAddress *source);
// The name the transport users copy an address by.
static inline ZelSocketAddress *ZelSocketAddressAssign(ZelSocketAddress *address, const ZelSocketAddress *source)
{
    return ZelSocketAddressConstructCopy(address, source);
}
// As ZelSocketAddressAssign, with another port. Returns address.
ZelSocketAddress *ZelSocketAddressCopyWithPort(ZelSocketAddress *address, const ZelSocketAddress *source,
                                               ZelUint16 port);
// The family and address bytes as an IP address value; returns ip.
ZelIpAddress *ZelSocketAddressGetIpAddress(const ZelSocketAddress *address, ZelIpAddress *ip);
// Family, the family's address bytes and port equal (the scope is not
// compared).
ZelBool ZelSocketAddressEqual(const ZelSocketAddress *a, const ZelSocketAddress *b);

// The text into buffer, cut to size - 1 characters and terminated when size
// is not 0; returns the length of the whole text.
ZelUint32 ZelSocketAddressFormat(const ZelSocketAddress *address, char *buffer, ZelUint32 size);
// Appends the text; false when the string cannot grow.
ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress *address, ZelString *string);

// Parses "address:port", "address port" or "[ipv6%scope]:port" at the start
// of text, reading at most maxLength characters (all ones: up to the NUL).
// True with *out filled and *end (when not null) after the port.
ZelBool ZelSocketAddressParse(const char *text, ZelUint32 maxLength, ZelSocketAddress *out, const char **end);
// The whole NUL-terminated text must be a socket address.
ZelBool ZelSocketAddressConstructFromCStr(const char *text, ZelSocketAddress *out);
// Exactly length characters must be a socket address.
ZelBool ZelSocketAddressParseCStrLen(const char *text, ZelUint32 length, ZelSocketAddress *out);

// Fills the system's structure (16 bytes for IPv4, 28 for IPv6) into buffer
// of size bytes; false for another family or too small a buffer. *length
// (when not null) gets the structure's size.
ZelBool ZelSocketAddressToSystem(const ZelSocketAddress *address, void *buffer, ZelUint32 size, ZelUint32 *length);
// Reads the system's IPv4 or IPv6 structure; false for other families or a
// short length. The port of the result is in host order.
ZelBool ZelSocketAddressFromSystem(ZelSocketAddress *address, const void *system, ZelUint32 length);

ZEL_VECTOR_DECLARE(ZelSocketAddress)

#endif  // ZEL_SOCKET_ADDRESS_H
