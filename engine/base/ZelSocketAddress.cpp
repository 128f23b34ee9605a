// Socket addresses: text and the system's structures.
#include "ZelSocketAddress.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "ZelContainerOps.h"
#include "ZelFormat.h"
#include "ZelStr.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelSocketAddress, ZelPlainOps<ZelSocketAddress>)

namespace {

// Any family but IPv4 counts as 16 bytes, which is the whole bytes array, so copies by this length
// stay inside it.
inline ZelUint32 AddressLength(ZelUint32 family)
{
    return family == ZEL_IPADDRESSFAMILY_IPV4 ? 4u : 16u;
}

// Writes the text without the scope and returns its length. The callers pass 96 bytes, enough for
// the bounds used here: 80 for IPv4, or 1 + 64 + 16 for IPv6.
ZelUint32 FormatFull(const ZelSocketAddress *address, char *out)
{
    const ZelUint8 *b = address->bytes;
    if (address->family == ZEL_IPADDRESSFAMILY_IPV4)
        return ZelSNPrintf(out, 80, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], (unsigned)address->port);
    ZelIpAddress ip;
    ZelSocketAddressGetIpAddress(address, &ip);
    out[0] = '[';
    // n counts the bracket and the address: for "[2001:db8::1]:443" it is 12, and the last part
    // adds 5 to give 17.
    ZelUint32 n = 1 + ZelIpAddressFormat(&ip, out + 1, 64);
    return n + ZelSNPrintf(out + n, 16, "]:%u", (unsigned)address->port);
}

// The scope text between "%" and "]" is at most 31 characters; a longer one
// is refused rather than cut.
const ZelUint32 kScopeTextMax = 31;

}  // namespace

ZelSocketAddress *ZelSocketAddressConstruct(ZelSocketAddress *address, const ZelIpAddress *ip, ZelUint16 port)
{
    // Clears the bytes an IPv4 address leaves unused. ip must not lie inside address, because it
    // is read after this.
    memset(address, 0, sizeof(*address));
    address->family = ip->family;
    memcpy(address->bytes, ip->bytes, AddressLength(ip->family));
    address->port = port;
    address->scope = 0;
    return address;
}

ZelSocketAddress *ZelSocketAddressConstructCopy(ZelSocketAddress *address, const ZelSocketAddress *source)
{
    // Without this test, copying an address onto itself would clear the source before it is read.
    if (address == source)
        return address;
    memset(address, 0, sizeof(*address));
    address->family = source->family;
    memcpy(address->bytes, source->bytes, AddressLength(source->family));
    address->port = source->port;
    address->scope = source->scope;
    return address;
}

ZelSocketAddress *ZelSocketAddressCopyWithPort(ZelSocketAddress *address, const ZelSocketAddress *source,
                                               ZelUint16 port)
{
    // Assigning an address to itself changes nothing, so address and source may be the same and
    // then only the port changes.
    ZelSocketAddressAssign(address, source);
    address->port = port;
    return address;
}

ZelIpAddress *ZelSocketAddressGetIpAddress(const ZelSocketAddress *address, ZelIpAddress *ip)
{
    memset(ip, 0, sizeof(*ip));
    ip->family = address->family;
    memcpy(ip->bytes, address->bytes, AddressLength(address->family));
    return ip;
}

ZelBool ZelSocketAddressEqual(const ZelSocketAddress *a, const ZelSocketAddress *b)
{
    // The family is compared first, so the length taken from a also holds for b; for IPv4 only the
    // first 4 bytes count.
    return a->family == b->family && a->port == b->port &&
           memcmp(a->bytes, b->bytes, AddressLength(a->family)) == 0;
}

ZelUint32 ZelSocketAddressFormat(const ZelSocketAddress *address, char *buffer, ZelUint32 size)
{
    char text[96];
    ZelUint32 length = FormatFull(address, text);
    // With size 0 the buffer is not touched, so a caller can ask for the length alone.
    if (size > 0)
        ZelStrLCpy(buffer, text, size);
    return length;
}

ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress *address, ZelString *string)
{
    char text[96];
    ZelUint32 length = FormatFull(address, text);
    return ZelStringAppendCStrLen(string, text, length) != NULL;
}

// Works through address, optional scope, separator and port by index. In "[fe80::1%3]:80" the
// address ends at index 8, the scope is 3, the port starts at 12 and *end is text + 14. out is
// cleared first and filled only at the end, so each failure leaves it all zero.
ZelBool ZelSocketAddressParse(const char *text, ZelUint32 maxLength, ZelSocketAddress *out, const char **end)
{
    memset(out, 0, sizeof(*out));
    if (text == NULL || maxLength == 0)
        return ZEL_FALSE;
    ZelUint32 limit = maxLength;
    // Reads as 0 at and beyond the limit, so the loops below stop there just as they do at a
    // terminator.
    auto at = [&](ZelUint32 i) -> char { return i < limit ? text[i] : 0; };
    ZelUint32 i = 0;
    ZelIpAddress ip;
    const char *ipEnd = NULL;
    ZelUint32 scope = 0;
    if (at(0) == '[')
    {
        if (ZelIpAddressParse(&ip, text + 1, limit - 1, &ipEnd) == NULL)
            return ZEL_FALSE;
        i = (ZelUint32)(ipEnd - text);
        if (at(i) == '%')
        {
            ZelUint32 start = ++i;
            while (at(i) != ']' && at(i) != 0)
                i++;
            // Fails when the text ended before "]". The limit of 31 leaves room for the terminator
            // in scopeText.
            if (at(i) != ']' || i - start > kScopeTextMax)
                return ZEL_FALSE;
            // strtoul needs a terminated text, and the input may go on beyond maxLength, so the
            // digits are copied out first.
            char scopeText[kScopeTextMax + 1];
            memcpy(scopeText, text + start, i - start);
            scopeText[i - start] = 0;
            scope = (ZelUint32)strtoul(scopeText, NULL, 10);
        }
        if (at(i) != ']')
            return ZEL_FALSE;
        i++;
    }
    else
    {
        if (ZelIpAddressParse(&ip, text, limit, &ipEnd) == NULL)
            return ZEL_FALSE;
        i = (ZelUint32)(ipEnd - text);
    }
    if (at(i) != ':' && at(i) != ' ')
        return ZEL_FALSE;
    i++;
    ZelUint32 port = 0, digits = 0;
    while (at(i) >= '0' && at(i) <= '9')
    {
        port = port * 10 + (ZelUint32)(at(i) - '0');
        // Checked after each digit, so port is at most 655359 here and cannot overflow however
        // many digits follow.
        if (port > 65535)
            return ZEL_FALSE;
        digits++;
        i++;
    }
    if (digits == 0)
        return ZEL_FALSE;
    ZelSocketAddressConstruct(out, &ip, (ZelUint16)port);
    out->scope = scope;
    if (end != NULL)
        *end = text + i;
    return ZEL_TRUE;
}

ZelBool ZelSocketAddressConstructFromCStr(const char *text, ZelSocketAddress *out)
{
    const char *end = NULL;
    // The all-ones limit lets the terminator end the reading.
    if (!ZelSocketAddressParse(text, 0xFFFFFFFFu, out, &end))
        return ZEL_FALSE;
    if (*end != 0)
    {
        memset(out, 0, sizeof(*out));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelSocketAddressParseCStrLen(const char *text, ZelUint32 length, ZelSocketAddress *out)
{
    const char *end = NULL;
    if (!ZelSocketAddressParse(text, length, out, &end))
        return ZEL_FALSE;
    // A parse that stops early, at a stray character or a zero byte, has not used all length
    // characters and is refused.
    if (end != text + length)
    {
        memset(out, 0, sizeof(*out));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Builds the structure in a local and copies it out as bytes, so buffer needs no particular
// alignment. The port is turned to network order; the address bytes are in that order already. On
// failure neither buffer nor *length is written.
ZelBool ZelSocketAddressToSystem(const ZelSocketAddress *address, void *buffer, ZelUint32 size, ZelUint32 *length)
{
    if (address->family == ZEL_IPADDRESSFAMILY_IPV4)
    {
        if (size < sizeof(struct sockaddr_in))
            return ZEL_FALSE;
        struct sockaddr_in in4;
        memset(&in4, 0, sizeof(in4));
        in4.sin_family = AF_INET;
        in4.sin_port = htons(address->port);
        memcpy(&in4.sin_addr, address->bytes, 4);
        memcpy(buffer, &in4, sizeof(in4));
        if (length != NULL)
            *length = sizeof(in4);
        return ZEL_TRUE;
    }
    if (address->family == ZEL_IPADDRESSFAMILY_IPV6)
    {
        if (size < sizeof(struct sockaddr_in6))
            return ZEL_FALSE;
        struct sockaddr_in6 in6;
        memset(&in6, 0, sizeof(in6));
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address->port);
        in6.sin6_flowinfo = 0;
        memcpy(&in6.sin6_addr, address->bytes, 16);
        in6.sin6_scope_id = address->scope;
        memcpy(buffer, &in6, sizeof(in6));
        if (length != NULL)
            *length = sizeof(in6);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelSocketAddressFromSystem(ZelSocketAddress *address, const void *system, ZelUint32 length)
{
    if (system == NULL || length < sizeof(sa_family_t))
        return ZEL_FALSE;
    // The family decides which structure the bytes are, so it is read first, by memcpy because
    // system may be unaligned.
    sa_family_t family;
    memcpy(&family, (const char *)system + offsetof(struct sockaddr, sa_family), sizeof(family));
    // From here on a refused family or a structure that is too short leaves address all zero; the
    // earlier return leaves it untouched.
    memset(address, 0, sizeof(*address));
    if (family == AF_INET && length >= sizeof(struct sockaddr_in))
    {
        struct sockaddr_in in4;
        memcpy(&in4, system, sizeof(in4));
        address->family = ZEL_IPADDRESSFAMILY_IPV4;
        memcpy(address->bytes, &in4.sin_addr, 4);
        address->port = ntohs(in4.sin_port);
        return ZEL_TRUE;
    }
    if (family == AF_INET6 && length >= sizeof(struct sockaddr_in6))
    {
        struct sockaddr_in6 in6;
        memcpy(&in6, system, sizeof(in6));
        // The stored family is this engine's own number, not the system's AF_INET6 value.
        address->family = ZEL_IPADDRESSFAMILY_IPV6;
        memcpy(address->bytes, &in6.sin6_addr, 16);
        address->port = ntohs(in6.sin6_port);
        address->scope = in6.sin6_scope_id;
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}
