// ZelIpAddress and ZelIpPrefix: an IP address value (family and 16 address
// bytes in network order, IPv4 using the first 4) and an IP prefix (family,
// address, length in bits), with their text forms, a few classifications and
// the NAT64 address synthesis of RFC 6052. Plain values; copy them freely.
//
// Families are the engine's own numbers (2 IPv4, 23 IPv6) everywhere; only
// the conversion to and from the system's socket structures knows the
// system's values. The text forms are the engine's own: leading zeros of
// IPv4 parts are decimal, and a single zero group of IPv6 is compressed.
//
// Threads: none inside; all functions are reentrant.
#ifndef ZEL_IP_ADDRESS_H
#define ZEL_IP_ADDRESS_H

#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

#define ZEL_IPADDRESSFAMILY_IPV4 2
#define ZEL_IPADDRESSFAMILY_IPV6 23
// The runtime's older name of the IPv4 family.
#define ZEL_ADDRESS_FAMILY_IPV4 2u

// The longest text of an address (IPv6 with an IPv4 tail), without the NUL.
#define ZEL_IP_ADDRESS_MAX_TEXT 45u

typedef struct ZelIpAddress
{
    ZelUint32 family;    // 2 or 23; 0 after a failed parse
    ZelUint8 bytes[16];  // network order; IPv4 uses the first 4
} ZelIpAddress;

typedef struct ZelIpPrefix
{
    ZelUint32 family;
    ZelUint8 bytes[16];
    ZelInt32 length;  // bits
} ZelIpPrefix;

// The whole NUL-terminated text must be an IPv4 or an IPv6 address; the
// address, or null (family 0).
ZelIpAddress *ZelIpAddressConstructFromCStr(ZelIpAddress *address, const char *text);
// The name the application framework knows it by.
static inline ZelIpAddress *ZelIpAddressConstructFromString(ZelIpAddress *address, const char *text)
{
    return ZelIpAddressConstructFromCStr(address, text);
}
// The same for exactly length characters.
ZelIpAddress *ZelIpAddressConstructFromCStrLen(ZelIpAddress *address, const char *text, ZelUint32 length);
// Parses an address at the start of text (at most length characters, and
// never past a NUL) and sets *end (when not null) to the first character
// after it. IPv4 is tried first. The address, or null (family 0).
ZelIpAddress *ZelIpAddressParse(ZelIpAddress *address, const char *text, ZelUint32 length, const char **end);
// The text into buffer, cut to size - 1 characters and terminated when size
// is not 0; returns the length of the whole text.
ZelUint32 ZelIpAddressFormat(const ZelIpAddress *address, char *buffer, ZelUint32 size);
// Appends the text; false when the string cannot grow.
ZelBool ZelIpAddressAppendToString(const ZelIpAddress *address, ZelString *string);

// 0.0.0.0 or ::.
ZelBool ZelIpAddressIsAny(const ZelIpAddress *address);
// IPv4 127.x.x.x or IPv6 ::1.
ZelBool ZelIpAddressIsLoopback(const ZelIpAddress *address);
// IPv6 in ::ffff:0:0/96.
ZelBool ZelIpAddressIsIpv4Mapped(const ZelIpAddress *address);
// IPv6 in fe80::/10.
ZelBool ZelIpAddressIsLinkLocal(const ZelIpAddress *address);
// Family and the family's address bytes equal.
ZelBool ZelIpAddressEqual(const ZelIpAddress *a, const ZelIpAddress *b);

// RFC 6052 section 2.2: the IPv6 address that embeds ipv4Address under
// prefix (length 32, 40, 48, 56, 64 or 96, bits 64 to 71 zero); result, or
// null when the arguments do not allow it.
ZelIpAddress *ZelIpAddressSynthesizeNat64(ZelIpAddress *result, const ZelIpAddress *ipv4Address,
                                          const ZelIpPrefix *prefix);

// The prefix of address with length bits; null when length is negative or
// not below the family's width (32 or 128).
ZelIpPrefix *ZelIpPrefixConstruct(ZelIpPrefix *prefix, const ZelIpAddress *address, ZelInt32 length);
// Family, the family's address bytes and length equal.
ZelBool ZelIpPrefixEqual(const ZelIpPrefix *a, const ZelIpPrefix *b);

ZEL_VECTOR_DECLARE(ZelIpPrefix)
ZEL_VECTOR_DECLARE_EQUAL(ZelIpPrefix)

#endif  // ZEL_IP_ADDRESS_H
