// IP address text, classification and NAT64 synthesis.
#include "ZelIpAddress.h"

#include <string.h>

#include "ZelContainerOps.h"
#include "ZelFormat.h"
#include "ZelStr.h"
#include "ZelVectorImpl.h"

namespace {

// Equality for the vector of prefixes: it compares by family, so the 12 bytes that an IPv4 prefix
// leaves unused do not count.
struct ZelIpPrefixOps : ZelPlainOps<ZelIpPrefix>
{
    static ZelBool Equal(const ZelIpPrefix *a, const ZelIpPrefix *b) { return ZelIpPrefixEqual(a, b); }
};

// Any family other than IPv4 counts as 16 bytes, also the 0 left by a failed parse.
inline ZelUint32 FamilyBytes(ZelUint32 family)
{
    return family == ZEL_IPADDRESSFAMILY_IPV4 ? 4u : 16u;
}

// A bounded reader over the text: characters past the length or a NUL read
// as 0.
struct Cursor
{
    const char *text;
    ZelUint32 length;
    ZelUint32 at;
    char Peek(ZelUint32 ahead = 0) const
    {
        ZelUint32 i = at + ahead;
        // i < at catches a wrapped sum. No parser step accepts the 0 returned here, so the cursor
        // never moves past the end or a NUL.
        if (i < at || i >= length)
            return 0;
        return text[i];
    }
};

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Four decimal parts of one to three digits, each at most 255, separated by
// "."; a "." or a fourth digit after the last part fails. Leading zeros are
// decimal.
bool ParseIpv4(Cursor *c, ZelUint8 out[4])
{
    // Parsing works on a copy, so a failure leaves the caller's cursor in place for trying another
    // form. The out bytes may already hold some parts by then.
    Cursor at = *c;
    for (int part = 0; part < 4; part++)
    {
        if (part > 0)
        {
            if (at.Peek() != '.')
                return false;
            at.at++;
        }
        int digits = 0, value = 0;
        while (IsDigit(at.Peek()))
        {
            // Stopping at the fourth digit keeps value at 999 or less; the range check after the
            // loop then rejects 256 to 999.
            if (++digits > 3)
                return false;
            value = value * 10 + (at.Peek() - '0');
            at.at++;
        }
        if (digits == 0 || value > 255)
            return false;
        out[part] = (ZelUint8)value;
    }
    if (at.Peek() == '.')
        return false;
    *c = at;
    return true;
}

// True when a dotted IPv4 address starts here: decimal digits followed by ".".
bool Ipv4Follows(const Cursor &c)
{
    ZelUint32 i = 0;
    while (IsDigit(c.Peek(i)))
        i++;
    return i > 0 && c.Peek(i) == '.';
}

// RFC 4291 section 2.2 text without zone or brackets.
bool ParseIpv6(Cursor *c, ZelUint8 out[16])
{
    // As in ParseIpv4, the cursor moves only on success; here the result is also built locally, so
    // out stays untouched on failure.
    Cursor at = *c;
    ZelUint8 bytes[16] = {0};
    ZelUint32 filled = 0;
    int gap = -1;  // byte position of "::"
    if (at.Peek() == ':')
    {
        if (at.Peek(1) != ':')
            return false;
        gap = 0;
        at.at += 2;
    }
    // This flag separates "1::", which may end after the colons, from "1:", which must fail for
    // want of a group.
    bool expectGroup = gap < 0;  // a group must follow a single ":" or the start
    for (;;)
    {
        if (!expectGroup && HexValue(at.Peek()) < 0)
            break;  // after "::" the address may end
        if (Ipv4Follows(at))
        {
            // Without "::" the dotted tail must be exactly the last 4 bytes, so 12 are filled
            // before it. With "::" fewer may be, but more than 12 would write past the array.
            if (gap < 0 ? filled != 12 : filled > 12)
                return false;
            if (!ParseIpv4(&at, bytes + filled))
                return false;
            filled += 4;
            break;
        }
        int digits = 0;
        ZelUint32 value = 0;
        while (HexValue(at.Peek()) >= 0)
        {
            if (++digits > 4)
                return false;
            value = value * 16 + (ZelUint32)HexValue(at.Peek());
            at.at++;
        }
        // Fails on a missing group, as at the end of "1:2:", and on a ninth group, which would not
        // fit in the 16 bytes.
        if (digits == 0 || filled >= 16)
            return false;
        bytes[filled++] = (ZelUint8)(value >> 8);
        bytes[filled++] = (ZelUint8)value;
        if (at.Peek() != ':')
            break;
        if (at.Peek(1) == ':')
        {
            // A second "::" would leave the length of both gaps undefined.
            if (gap >= 0)
                return false;
            gap = (int)filled;
            at.at += 2;
            expectGroup = false;
        }
        else
        {
            at.at++;
            expectGroup = true;
        }
    }
    if (gap >= 0)
    {
        // "::" stands for at least one zero group.
        if (filled >= 16)
            return false;
        // The groups read after "::" move to the end and the hole is zeroed. For "1::2", filled is
        // 4 and gap is 2, so tail is 2: bytes 2 and 3 move to 14 and 15, then 12 bytes from 2 are
        // cleared. The move must come first, or the clearing would wipe those groups.
        ZelUint32 tail = filled - (ZelUint32)gap;
        memmove(bytes + 16 - tail, bytes + gap, tail);
        memset(bytes + gap, 0, 16 - tail - (ZelUint32)gap);
    }
    else if (filled != 16)
    {
        return false;
    }
    char next = at.Peek();
    if (next == '.' || next == ':' || HexValue(next) >= 0)
        return false;
    memcpy(out, bytes, 16);
    *c = at;
    return true;
}

// The whole text into a buffer big enough for any address.
ZelUint32 FormatFull(const ZelIpAddress *address, char *out)
{
    // The callers' 64 bytes suffice: eight full groups with seven colons take 39 characters. A
    // cleared address with family 0 is written as "::".
    const ZelUint8 *b = address->bytes;
    if (address->family == ZEL_IPADDRESSFAMILY_IPV4)
        return (ZelUint32)ZelSNPrintf(out, 64, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    // The longest run of zero groups, the first on a tie; one group counts.
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;)
    {
        if (b[2 * i] || b[2 * i + 1])
        {
            i++;
            continue;
        }
        int start = i;
        while (i < 8 && !b[2 * i] && !b[2 * i + 1])
            i++;
        // The strict comparison keeps the first of two equal runs.
        if (i - start > bestLength)
        {
            bestStart = start;
            bestLength = i - start;
        }
    }
    bool ipv4Tail = bestStart == 0 && (bestLength == 6 || (bestLength == 5 && b[10] == 0xff && b[11] == 0xff));
    int groups = ipv4Tail ? 6 : 8;
    ZelUint32 n = 0;
    for (int i = 0; i < groups; i++)
    {
        if (i == bestStart)
        {
            out[n++] = ':';
            out[n++] = ':';
            // The loop's own i++ adds the last step: in 2001:db8::1 the run starts at 2 with
            // length 5, so i goes to 6 and then 7.
            i += bestLength - 1;
            continue;
        }
        // The group right after the run needs no colon, since "::" already ends with one.
        if (i > 0 && i != bestStart + bestLength)
            out[n++] = ':';
        // The low byte is padded only below a nonzero high byte: 0a 05 gives "a05", 00 05 gives
        // "5".
        if (b[2 * i])
            n += (ZelUint32)ZelSNPrintf(out + n, 8, "%x%02x", b[2 * i], b[2 * i + 1]);
        else
            n += (ZelUint32)ZelSNPrintf(out + n, 8, "%x", b[2 * i + 1]);
    }
    if (ipv4Tail)
    {
        // After "::" the colon is already there; after "::ffff" it is not.
        if (out[n - 1] != ':')
            out[n++] = ':';
        n += (ZelUint32)ZelSNPrintf(out + n, 20, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    }
    out[n] = 0;
    return n;
}

// Prefix lengths in bits that the NAT64 synthesis accepts; all are whole bytes, so dividing by 8
// there loses nothing.
const ZelUint8 kWellKnownNat64Lengths[] = {32, 40, 48, 56, 64, 96};

}  // namespace

ZEL_VECTOR_DEFINE(ZelIpPrefix, ZelIpPrefixOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelIpPrefix)

ZelIpAddress *ZelIpAddressParse(ZelIpAddress *address, const char *text, ZelUint32 length, const char **end)
{
    memset(address, 0, sizeof(*address));
    if (text == NULL)
        return NULL;
    Cursor c = {text, length, 0};
    // A failed IPv4 attempt may leave parts in bytes: "12::" stores 12 first. ParseIpv6 restarts
    // from the same cursor and overwrites all 16 bytes, and the last branch clears them.
    if (ParseIpv4(&c, address->bytes))
        address->family = ZEL_IPADDRESSFAMILY_IPV4;
    else if (ParseIpv6(&c, address->bytes))
        address->family = ZEL_IPADDRESSFAMILY_IPV6;
    else
    {
        memset(address, 0, sizeof(*address));
        return NULL;
    }
    if (end != NULL)
        *end = text + c.at;
    return address;
}

ZelIpAddress *ZelIpAddressConstructFromCStrLen(ZelIpAddress *address, const char *text, ZelUint32 length)
{
    const char *end = NULL;
    if (ZelIpAddressParse(address, text, length, &end) == NULL)
        return NULL;
    if (end != text + length)
    {
        memset(address, 0, sizeof(*address));
        return NULL;
    }
    return address;
}

ZelIpAddress *ZelIpAddressConstructFromCStr(ZelIpAddress *address, const char *text)
{
    if (text == NULL)
    {
        memset(address, 0, sizeof(*address));
        return NULL;
    }
    return ZelIpAddressConstructFromCStrLen(address, text, (ZelUint32)strlen(text));
}

ZelUint32 ZelIpAddressFormat(const ZelIpAddress *address, char *buffer, ZelUint32 size)
{
    char text[64];
    ZelUint32 length = FormatFull(address, text);
    if (size > 0)
        ZelStrLCpy(buffer, text, size);
    return length;
}

ZelBool ZelIpAddressAppendToString(const ZelIpAddress *address, ZelString *string)
{
    char text[64];
    ZelUint32 length = FormatFull(address, text);
    return ZelStringAppendCStrLen(string, text, length) != NULL;
}

ZelBool ZelIpAddressIsAny(const ZelIpAddress *address)
{
    static const ZelUint8 zero[16] = {0};
    // Only the family's own bytes are compared, so IPv4 ignores the other 12.
    return memcmp(address->bytes, zero, FamilyBytes(address->family)) == 0;
}

ZelBool ZelIpAddressIsLoopback(const ZelIpAddress *address)
{
    static const ZelUint8 loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address->family == ZEL_IPADDRESSFAMILY_IPV4)
        return address->bytes[0] == 127;
    return address->family == ZEL_IPADDRESSFAMILY_IPV6 && memcmp(address->bytes, loopback6, 16) == 0;
}

ZelBool ZelIpAddressIsIpv4Mapped(const ZelIpAddress *address)
{
    static const ZelUint8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return address->family == ZEL_IPADDRESSFAMILY_IPV6 && memcmp(address->bytes, mapped, 12) == 0;
}

ZelBool ZelIpAddressIsLinkLocal(const ZelIpAddress *address)
{
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    return address->family == ZEL_IPADDRESSFAMILY_IPV6 && address->bytes[0] == 0xfe &&
           (address->bytes[1] & 0xc0) == 0x80;
}

ZelBool ZelIpAddressEqual(const ZelIpAddress *a, const ZelIpAddress *b)
{
    return a->family == b->family && memcmp(a->bytes, b->bytes, FamilyBytes(a->family)) == 0;
}

ZelIpAddress *ZelIpAddressSynthesizeNat64(ZelIpAddress *result, const ZelIpAddress *ipv4Address,
                                          const ZelIpPrefix *prefix)
{
    if (ipv4Address->family != ZEL_IPADDRESSFAMILY_IPV4 || prefix->family != ZEL_IPADDRESSFAMILY_IPV6 ||
        prefix->bytes[8] != 0)
        return NULL;
    bool known = false;
    for (ZelUint8 length : kWellKnownNat64Lengths)
        known = known || prefix->length == length;
    if (!known)
        return NULL;
    // Building in a local array leaves result unchanged on failure and lets it be the same object
    // as ipv4Address.
    ZelUint8 out[16];
    ZelUint32 at = (ZelUint32)prefix->length / 8;
    memcpy(out, prefix->bytes, at);
    // Bits 64 to 71 (byte 8) stay zero; the IPv4 bytes go around them.
    for (int i = 0; i < 4; at++)
    {
        // Skipping byte 8 uses up no IPv4 byte, as i does not advance. A 40-bit prefix puts them
        // at 5, 6, 7 and 9.
        if (at == 8)
        {
            out[8] = 0;
            continue;
        }
        // The prefix must be zero wherever an IPv4 byte goes, or its bits would be lost.
        if (prefix->bytes[at] != 0)
            return NULL;
        out[at] = ipv4Address->bytes[i++];
    }
    // With a 32-bit prefix the IPv4 bytes fill 4 to 7 and the loop ends before reaching byte 8, so
    // it is zeroed here.
    if (at <= 8)
    {
        out[8] = 0;
        at = at == 8 ? 9 : at;
    }
    // The bytes after the embedded address come from the prefix unchanged.
    for (; at < 16; at++)
        out[at] = prefix->bytes[at];
    result->family = ZEL_IPADDRESSFAMILY_IPV6;
    memcpy(result->bytes, out, 16);
    return result;
}

ZelIpPrefix *ZelIpPrefixConstruct(ZelIpPrefix *prefix, const ZelIpAddress *address, ZelInt32 length)
{
    ZelInt32 width = address->family == ZEL_IPADDRESSFAMILY_IPV4 ? 32 : 128;
    // A full-width length, such as 32 for IPv4, is refused too, and prefix is then left untouched.
    if (length < 0 || length >= width)
        return NULL;
    memset(prefix, 0, sizeof(*prefix));
    prefix->family = address->family;
    memcpy(prefix->bytes, address->bytes, FamilyBytes(address->family));
    prefix->length = length;
    return prefix;
}

ZelBool ZelIpPrefixEqual(const ZelIpPrefix *a, const ZelIpPrefix *b)
{
    return a->family == b->family && a->length == b->length &&
           memcmp(a->bytes, b->bytes, FamilyBytes(a->family)) == 0;
}
