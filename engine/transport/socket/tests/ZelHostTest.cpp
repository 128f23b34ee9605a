// Host text splitting, status names and NAT64 prefix discovery over
// hand-made address lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelHost.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ModuleScope;

TEST(ZelHost, SplitsNameAndPort)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    struct Case
    {
        const char *text;
        bool ok;
        const char *name;
        ZelUint16 port;
    };
    const Case cases[] = {
        {"example.com:5060", true, "example.com", 5060}, {"example.com", true, "example.com", 0},
        {"[2001:db8::1]:443", true, "2001:db8::1", 443}, {"[2001:db8::1]", true, "2001:db8::1", 0},
        {"[2001:db8::1]443", false, nullptr, 0},          {"[2001:db8::1:443", false, nullptr, 0},
        {"example.com:", false, nullptr, 0},              {"example.com:65536", false, nullptr, 0},
        {"example.com:80x", false, nullptr, 0},           {"192.0.2.1:0", true, "192.0.2.1", 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelString name;
        ZelUint16 port = 1;
        ASSERT_EQ(!!ZelHostGetNameAndPort(c.text, &port, &name, ZelAllocatorGetDefault()), c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(ZelStringCStr(&name), c.name);
        EXPECT_EQ(port, c.port);
        ZelStringDestruct(&name);
    }
    // A numeric name needs no resolver.
    ZelHost host;
    ZelInt32 status = -1;
    ASSERT_NE(ZelHostConstructCStr(&host, "[::1]:5060", ZelAllocatorGetDefault(), &status), nullptr);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(ZelVectorSize(ZelSocketAddress)(&host), 1u);
    EXPECT_EQ(host.begin->port, 5060);
    ZelHostDestruct(&host);
}

TEST(ZelHost, StatusNames)
{
    const char *names[] = {"OK",        "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
                           "BadFamily", "NoAddresses", "UnknownHost",    "OtherFailure",   "Undefined"};
    for (int i = 0; i < 10; i++)
        EXPECT_STREQ(ZelHostStatusGetName(i), names[i]);
    EXPECT_STREQ(ZelHostStatusGetName(-1), "Undefined");
}

std::vector<std::string> Prefixes(std::initializer_list<const char *> addresses)
{
    ZelHost host;
    ZelVectorConstructDefault(ZelSocketAddress)(&host, ZelAllocatorGetDefault());
    for (const char *text : addresses)
    {
        ZelIpAddress ip;
        EXPECT_NE(ZelIpAddressConstructFromCStr(&ip, text), nullptr) << text;
        ZelSocketAddress sa;
        ZelSocketAddressConstruct(&sa, &ip, 0);
        ZelVectorPushBack(ZelSocketAddress)(&host, &sa);
    }
    ZelVector_ZelIpPrefix prefixes;
    ZelVectorConstructDefault(ZelIpPrefix)(&prefixes, ZelAllocatorGetDefault());
    bool found = ZelHostFindNat64Prefixes(&host, &prefixes);
    std::vector<std::string> out;
    for (const ZelIpPrefix *p = prefixes.begin; p != prefixes.end; ++p)
    {
        ZelIpAddress ip{};
        ip.family = p->family;
        std::memcpy(ip.bytes, p->bytes, 16);
        char text[64];
        ZelIpAddressFormat(&ip, text, sizeof(text));
        out.push_back(std::string(text) + "/" + std::to_string(p->length));
    }
    EXPECT_EQ(found, !out.empty());
    ZelVectorDestruct(ZelIpPrefix)(&prefixes);
    ZelHostDestruct(&host);
    return out;
}

// RFC 7050 section 3: a single embedding gives its prefix; an address that
// embeds a well-known address at two lengths counts only where a second
// address confirms the length with the other well-known address.
TEST(ZelHost, FindsNat64Prefixes)
{
    typedef std::vector<std::string> Texts;
    EXPECT_EQ(Prefixes({"64:ff9b::c000:aa"}), Texts({"64:ff9b::/96"}));
    EXPECT_EQ(Prefixes({"64:ff9b::c000:aa", "64:ff9b::c000:ab", "192.0.0.170"}), Texts({"64:ff9b::/96"}));
    EXPECT_EQ(Prefixes({"2001:db8:c000:aa::"}), Texts({"2001:db8::/32"}));
    EXPECT_EQ(Prefixes({"2001:db8:122:344:c0:0:aa00:0"}), Texts({"2001:db8:122:344::/64"}));
    EXPECT_EQ(Prefixes({"2001:db8::1", "::ffff:192.0.2.1"}), Texts({}));
    // Embeds 192.0.0.170 at /32 and at /96: ambiguous.
    const char *ambiguous = "2001:db8:c000:aa::c000:aa";
    EXPECT_EQ(Prefixes({ambiguous}), Texts({}));
    // Confirmed at /96 by a second address with 192.0.0.171 under the same prefix.
    EXPECT_EQ(Prefixes({ambiguous, "2001:db8:c000:aa::c000:ab"}), Texts({"2001:db8:c000:aa::/96"}));
    // A byte 8 that is not zero rules out the lengths that cross it.
    EXPECT_EQ(Prefixes({"2001:db8:122:344:1c0:0:aa00:0"}), Texts({}));
}

}  // namespace
