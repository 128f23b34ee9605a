// IP and socket address text: the engine's own parser and printer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ZelIpAddress.h"
#include "ZelSocketAddress.h"

namespace {

// Prints an address and also checks that the reported length matches the text. 64 bytes are
// enough, as the longest IPv6 text has 45 characters.
std::string Format(const ZelIpAddress &ip)
{
    char text[64];
    ZelUint32 n = ZelIpAddressFormat(&ip, text, sizeof(text));
    EXPECT_EQ(n, std::strlen(text));
    return text;
}

std::string Hex(const ZelUint8 *bytes, int n)
{
    std::string out;
    // Two hex digits and the terminator. Lower case matters, since the result is compared with the
    // output of Python's hex().
    char part[3];
    for (int i = 0; i < n; i++)
    {
        std::snprintf(part, sizeof(part), "%02x", bytes[i]);
        out += part;
    }
    return out;
}

TEST(ZelIpAddressText, ParsesAndPrintsTheEnginesForms)
{
    struct Case
    {
        const char *text;
        const char *printed;  // null: must fail to parse
    };
    const Case cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"1.2.3.256", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.0004", nullptr},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"::10.0.0.1", "::10.0.0.1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},
        {"::", "::"},
        {"::1", "::1"},
        {"FE80::ABCD", "fe80::abcd"},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"12345::", nullptr},
        {":1::", nullptr},
        {"1:", nullptr},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:1.2.3.4", nullptr},
        {"::1.2.3.4.5", nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelIpAddress ip;
        ZelIpAddress *parsed = ZelIpAddressConstructFromCStr(&ip, c.text);
        if (c.printed == nullptr)
        {
            EXPECT_EQ(parsed, nullptr);
            // A failed parse must also set the family to 0. The variable starts uninitialised, so
            // the parser itself has to write it.
            EXPECT_EQ(ip.family, 0u);
            continue;
        }
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(Format(ip), c.printed);
    }
    // Parse reports where the address ended.
    ZelIpAddress ip;
    const char *end = nullptr;
    const char *text = "10.1.2.3:80";
    ASSERT_NE(ZelIpAddressParse(&ip, text, 11, &end), nullptr);
    // The address takes 8 characters and parsing stops at the colon without failing, which lets a
    // caller go on with the port.
    EXPECT_EQ(end, text + 8);
    // Unlike the parse call above, this one needs the given length to be used up completely: 3
    // covers "::1", while 4 takes in the bracket and fails.
    EXPECT_EQ(ZelIpAddressConstructFromCStrLen(&ip, "::1]", 3), &ip);
    EXPECT_EQ(ZelIpAddressConstructFromCStrLen(&ip, "::1]", 4), nullptr);
}

// The printer agrees with the C library except where a single zero group is
// compressed.
TEST(ZelIpAddressText, PrinterAgreesWithTheSystemsExceptForSingleZeroGroups)
{
    const char *table[] = {"2001:db8::1", "fe80::1:2:3:4", "::ffff:192.0.2.1", "::192.0.2.1", "1:2:3:4:5:6:7:8",
                           "1:0:0:2:0:0:0:3", "0:0:1:0:0:0:0:0", "ff02::1:ff00:1", "64:ff9b::c000:221", "abcd:ef::",
                           "::0.0.0.1", "1::", "0:0:0:0:0:1:0:0", "2001:db8:0:1:1:1:1:1"};
    for (const char *text : table)
    {
        SCOPED_TRACE(text);
        unsigned char bytes[16];
        // The system's parser supplies the bytes, so a mistake in the engine's own parser cannot
        // hide one in its printer.
        ASSERT_EQ(inet_pton(AF_INET6, text, bytes), 1);
        char system[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, bytes, system, sizeof(system)), nullptr);
        ZelIpAddress ip{};
        ip.family = ZEL_IPADDRESSFAMILY_IPV6;
        std::memcpy(ip.bytes, bytes, 16);
        std::string ours = Format(ip);
        // The one row with a lone zero group. The engine shortens it to "::", whereas the system
        // writes the 0 out.
        if (std::string(text) == "2001:db8:0:1:1:1:1:1")
            EXPECT_EQ(ours, "2001:db8::1:1:1:1:1");
        else
            EXPECT_EQ(ours, system);
        // Reads the engine's text back, so whatever the printer shortens must still give the same
        // address.
        ZelIpAddress back;
        ASSERT_NE(ZelIpAddressConstructFromCStr(&back, ours.c_str()), nullptr);
        EXPECT_TRUE(ZelIpAddressEqual(&ip, &back));
    }
}

// RFC 6052 section 2.4: 192.0.2.33 embedded under each example prefix, the
// expected bytes read from the table's texts by Python's ipaddress module.
TEST(ZelIpAddressNat64, SynthesisMatchesRfc6052Examples)
{
    struct Row
    {
        const char *prefix;
        int length;
        const char *expected;
    };
    // The IPv4 bytes c0 00 02 21 follow the prefix but skip byte 8, which stays 0. With length 40
    // three of them fill bytes 5 to 7 and the last goes to byte 9, giving 1c0:2:21. With length 64
    // all four start at byte 9, giving c0:2:2100. With length 96 they come after byte 8 and stay
    // together.
    const Row rows[] = {{"2001:db8::", 32, "2001:db8:c000:221::"},
                        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
                        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
                        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
                        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
                        {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"}};
    std::string script = "import ipaddress\nfor t in [";
    for (const Row &r : rows)
        script += std::string("'") + r.expected + "',";
    script += "]: print(ipaddress.IPv6Address(t).packed.hex())\n";
    // The script is passed inside double quotes, so the address texts within it use single quotes.
    std::string command = "python3 -c \"" + script + "\"";
    FILE *python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    ZelIpAddress v4;
    ASSERT_NE(ZelIpAddressConstructFromCStr(&v4, "192.0.2.33"), nullptr);
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.expected);
        char line[64] = {0};
        // The script prints one line per row in table order, so this loop has to walk the rows in
        // the same order.
        ASSERT_NE(std::fgets(line, sizeof(line), python), nullptr);
        // 16 bytes make 32 hex digits. Cutting there drops the newline that fgets keeps.
        line[32] = 0;
        ZelIpAddress base, out;
        ZelIpPrefix prefix;
        ASSERT_NE(ZelIpAddressConstructFromCStr(&base, r.prefix), nullptr);
        ASSERT_NE(ZelIpPrefixConstruct(&prefix, &base, r.length), nullptr);
        ASSERT_NE(ZelIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
        EXPECT_EQ(Hex(out.bytes, 16), line);
    }
    // The exit status is 0 only if the script ran through without an error.
    EXPECT_EQ(pclose(python), 0);

    ZelIpAddress wellKnown, out;
    ZelIpPrefix prefix;
    ASSERT_NE(ZelIpAddressConstructFromCStr(&wellKnown, "64:ff9b::"), nullptr);
    ASSERT_NE(ZelIpPrefixConstruct(&prefix, &wellKnown, 96), nullptr);
    ASSERT_NE(ZelIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    EXPECT_EQ(Format(out), "64:ff9b::c000:221");
    // Lengths outside the six, and prefix bits where the IPv4 bytes go, fail.
    prefix.length = 72;
    EXPECT_EQ(ZelIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    ZelIpAddress busy;
    // The third group puts a 1 into byte 5. With a length of 32 the IPv4 address would go into
    // bytes 4 to 7, so the two collide.
    ASSERT_NE(ZelIpAddressConstructFromCStr(&busy, "2001:db8:1::"), nullptr);
    ASSERT_NE(ZelIpPrefixConstruct(&prefix, &busy, 32), nullptr);
    EXPECT_EQ(ZelIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    // For an IPv4 base a length of 32 is already refused, and 31 is accepted.
    EXPECT_EQ(ZelIpPrefixConstruct(&prefix, &v4, 32), nullptr);
    EXPECT_NE(ZelIpPrefixConstruct(&prefix, &v4, 31), nullptr);
}

TEST(ZelIpAddressText, Classifications)
{
    struct Case
    {
        const char *text;
        bool any, loopback, mapped, linkLocal;
    };
    // Link-local covers fe80 to febf, as only the first 10 bits count, so febf::1 is inside and
    // fec0::1 is outside. All of 127.x.x.x counts as loopback, not just 127.0.0.1.
    const Case cases[] = {{"0.0.0.0", true, false, false, false},   {"::", true, false, false, false},
                          {"127.1.2.3", false, true, false, false}, {"::1", false, true, false, false},
                          {"::ffff:1.2.3.4", false, false, true, false}, {"fe80::1", false, false, false, true},
                          {"febf::1", false, false, false, true},   {"fec0::1", false, false, false, false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelIpAddress ip;
        ASSERT_NE(ZelIpAddressConstructFromCStr(&ip, c.text), nullptr);
        // The double negation turns any nonzero result into true, so it can be compared with a
        // bool.
        EXPECT_EQ(!!ZelIpAddressIsAny(&ip), c.any);
        EXPECT_EQ(!!ZelIpAddressIsLoopback(&ip), c.loopback);
        EXPECT_EQ(!!ZelIpAddressIsIpv4Mapped(&ip), c.mapped);
        EXPECT_EQ(!!ZelIpAddressIsLinkLocal(&ip), c.linkLocal);
    }
}

TEST(ZelSocketAddressText, ParsesAndFormats)
{
    struct Case
    {
        const char *text;
        bool ok;
        ZelUint16 port;
        ZelUint32 scope;
        const char *formatted;
    };
    // A space is accepted in place of the colon before the port, and brackets may also enclose an
    // IPv4 address; printing uses the plain form in both cases. The scope after "%" is parsed but
    // not printed. Ports end at 65535, and text after the port makes the parse fail.
    const Case cases[] = {
        {"192.0.2.1:5060", true, 5060, 0, "192.0.2.1:5060"},
        {"192.0.2.1 5060", true, 5060, 0, "192.0.2.1:5060"},
        {"[2001:db8::1%3]:443", true, 443, 3, "[2001:db8::1]:443"},
        {"[2001:db8::1]:0", true, 0, 0, "[2001:db8::1]:0"},
        {"[192.0.2.1]:7", true, 7, 0, "192.0.2.1:7"},
        {"[2001:db8::1]443", false, 0, 0, nullptr},
        {"[2001:db8::1:443", false, 0, 0, nullptr},
        {"192.0.2.1:65536", false, 0, 0, nullptr},
        {"192.0.2.1:99999", false, 0, 0, nullptr},
        {"192.0.2.1:65535", true, 65535, 0, "192.0.2.1:65535"},
        {"192.0.2.1:", false, 0, 0, nullptr},
        {"192.0.2.1", false, 0, 0, nullptr},
        {"192.0.2.1:80x", false, 0, 0, nullptr},
        {"[fe80::1%0123456789012345678901234567890]:1", true, 1, 0, nullptr},  // 31 characters of scope
        {"[fe80::1%01234567890123456789012345678901]:1", false, 0, 0, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelSocketAddress sa;
        ASSERT_EQ(!!ZelSocketAddressConstructFromCStr(c.text, &sa), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(sa.port, c.port);
        // The row without an expected text tests only that a scope of 31 characters is accepted.
        // Its scope value is not compared.
        if (c.formatted == nullptr)
            continue;
        EXPECT_EQ(sa.scope, c.scope);
        char text[64];
        EXPECT_EQ(ZelSocketAddressFormat(&sa, text, sizeof(text)), std::strlen(c.formatted));
        EXPECT_STREQ(text, c.formatted);
    }
    ZelSocketAddress sa;
    ASSERT_TRUE(ZelSocketAddressParseCStrLen("10.0.0.1:80 tail", 11, &sa));
    EXPECT_FALSE(ZelSocketAddressParseCStrLen("10.0.0.1:80 tail", 10 + 3, &sa));
    EXPECT_FALSE(ZelSocketAddressParse("10.0.0.1:80", 0, &sa, nullptr));

    // A 4-byte buffer holds a terminated 3-character prefix; the result is
    // the whole length.
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("192.0.2.1:5060", &sa));
    char small[4];
    EXPECT_EQ(ZelSocketAddressFormat(&sa, small, sizeof(small)), 14u);
    EXPECT_STREQ(small, "192");
}

TEST(ZelSocketAddressSystem, RoundTripsThroughTheSystemsStructures)
{
    ZelSocketAddress sa, back;
    // 28 bytes is the size of the system's IPv6 socket address; the IPv4 one takes 16. One byte
    // less than needed must be refused in both cases below.
    unsigned char storage[28];
    ZelUint32 length = 0;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("[2001:db8::5%7]:5061", &sa));
    EXPECT_FALSE(ZelSocketAddressToSystem(&sa, storage, 27, &length));
    ASSERT_TRUE(ZelSocketAddressToSystem(&sa, storage, sizeof(storage), &length));
    EXPECT_EQ(length, 28u);
    ASSERT_TRUE(ZelSocketAddressFromSystem(&back, storage, length));
    EXPECT_TRUE(ZelSocketAddressEqual(&sa, &back));
    // The scope is dropped when printing but has to survive the way through the system's
    // structure.
    EXPECT_EQ(back.scope, 7u);
    // The engine has its own family number for IPv6, which need not equal the system's AF_INET6,
    // so the conversion has to map it both ways.
    EXPECT_EQ(back.family, 23u);

    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("192.0.2.9:1", &sa));
    EXPECT_FALSE(ZelSocketAddressToSystem(&sa, storage, 15, &length));
    ASSERT_TRUE(ZelSocketAddressToSystem(&sa, storage, 16, &length));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(storage[2], 0);  // port in network order
    EXPECT_EQ(storage[3], 1);
    // The buffer still holds IPv6 bytes from before beyond the first 16, so the conversion has to
    // go by the length and family of the new content.
    ASSERT_TRUE(ZelSocketAddressFromSystem(&back, storage, length));
    EXPECT_TRUE(ZelSocketAddressEqual(&sa, &back));
    // An unknown family is refused even though the buffer has plenty of room.
    sa.family = 5;
    EXPECT_FALSE(ZelSocketAddressToSystem(&sa, storage, sizeof(storage), &length));
}

}  // namespace
