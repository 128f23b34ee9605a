// The NTLM coder: the negotiate message as it goes on the wire, the
// authenticate message against the NTLMv1 example of MS-NLMP section 4.2.2,
// and the challenges it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCsWebProxyNtlm.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelCsWebProxyTransport.h"

namespace {

using zelwebproxytest::Str;

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

std::string AsString(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }

unsigned Le16(const std::string &m, size_t at) { return (unsigned char)m[at] | ((unsigned char)m[at + 1] << 8); }
unsigned Le32(const std::string &m, size_t at) { return Le16(m, at) | (Le16(m, at + 2) << 16); }

// The bytes a security buffer (length, maximum length, offset) points at.
std::string Field(const std::string &message, size_t at)
{
    unsigned length = Le16(message, at), offset = Le32(message, at + 4);
    if (offset + length > message.size())
        return "<outside>";
    return message.substr(offset, length);
}

// A CHALLENGE_MESSAGE (MS-NLMP 2.2.1.2) with an empty target name.
std::string Challenge(const std::string &serverChallengeHex, const std::string &targetName = "")
{
    std::string m = std::string("NTLMSSP\0", 8) + Unhex("02000000");
    std::string target;
    for (char c : targetName)
        target += std::string(1, c) + std::string(1, '\0');
    m += std::string(1, (char)target.size()) + std::string(1, '\0') + std::string(1, (char)target.size()) +
         std::string(1, '\0') + Unhex("30000000");
    m += Unhex("01020000") + Unhex(serverChallengeHex) + std::string(8, '\0') + Unhex("0000000030000000");
    return m + target;
}

// The authenticate message for the MS-NLMP example's user and password, or
// "" when refused.
std::string Authenticate(const std::string &challengeBytes, const std::string &domainText,
                         const std::string &userText = "User")
{
    Str challenge(challengeBytes), user(userText), password("Password"), domain(domainText);
    ZelString token;
    if (!ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge.s, &user.s, &password.s, &domain.s,
                                                ZelAllocatorGetDefault()))
        return "";
    std::string m = AsString(token);
    ZelStringDestruct(&token);
    return m;
}

TEST(ZelCsWebProxyNtlmTest, NegotiateMessageCarriesNoUserOrDomain)
{
    ZelString token;
    ASSERT_TRUE(ZelCsWebProxyNtlmConstructNegotiate(&token, ZelAllocatorGetDefault()));
    std::string m = AsString(token);
    ZelStringDestruct(&token);
    // Signature, type 1, flags (Unicode, OEM, request target, NTLM, always
    // sign, domain and workstation supplied), empty domain and workstation.
    EXPECT_EQ(Hex(m), "4e544c4d535350000100000007b2000000000000200000000000000020000000");
}

TEST(ZelCsWebProxyNtlmTest, AuthenticateAnswersTheMsNlmpNtlmV1Example)
{
    // MS-NLMP section 4.2.2: user "User", domain "Domain", password
    // "Password", server challenge 0123456789abcdef.
    std::string m = Authenticate(Challenge("0123456789abcdef", "Server"), "Domain");
    ASSERT_GE(m.size(), 52u);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Le32(m, 8), 3u);
    // 4.2.2.2.2 LMv1 response and 4.2.2.2.1 NTLMv1 response.
    EXPECT_EQ(Hex(Field(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(Hex(Field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    // The configured domain, not the challenge's target name.
    EXPECT_EQ(Field(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(Field(m, 36), std::string("U\0s\0e\0r\0", 8));
}

TEST(ZelCsWebProxyNtlmTest, EmptyDomainStaysEmpty)
{
    std::string m = Authenticate(Challenge("0123456789abcdef", "Server"), "");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(Field(m, 28), "");
    EXPECT_EQ(Hex(Field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(ZelCsWebProxyNtlmTest, RefusesWhatIsNotAChallengeMessage)
{
    ASSERT_TRUE(ZelCsWebProxyInitialize());
    std::string good = Challenge("0123456789abcdef");
    std::string wrongType = good;
    wrongType[8] = 1;
    std::string wrongSignature = good;
    wrongSignature[0] = 'X';
    const struct
    {
        const char *name;
        std::string challenge;
        std::string user;
    } cases[] = {
        {"empty", "", "User"},
        {"one byte short of the server challenge", good.substr(0, 31), "User"},
        {"negotiate message type", wrongType, "User"},
        {"wrong signature", wrongSignature, "User"},
        {"overlong user", good, std::string(ZEL_CS_WEB_PROXY_NTLM_MAX_TEXT + 1, 'u')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Authenticate(c.challenge, "", c.user), "") << c.name;
    // The fixed part alone (no target information) is enough.
    EXPECT_EQ(Hex(Field(Authenticate(good.substr(0, 32), ""), 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    ZelCsWebProxyUninitialize();
}

}  // namespace
