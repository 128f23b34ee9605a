#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ZelBase64.h"

namespace {

std::string Encode(const std::string &bytes)
{
    std::vector<char> out(ZEL_BASE64_ENCODED_SIZE(bytes.size()));
    ZelBase64Encode(bytes.data(), (ZelUint32)bytes.size(), out.data());
    EXPECT_EQ(out.size() - 1, strlen(out.data()));
    return out.data();
}

// RFC 4648 section 10.
TEST(ZelBase64Test, EncodesTheRfcVectors)
{
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}, {"M", "TQ=="},    {"Ma", "TWE="},
                                {"Man", "TWFu"}};
    for (auto &v : vectors)
    {
        EXPECT_EQ(v[1], Encode(v[0]));
        unsigned char out[16];
        ZelUint32 length = 999;
        ASSERT_TRUE(ZelBase64Decode(v[1], out, &length)) << v[1];
        EXPECT_EQ(std::string(v[0]), std::string((char *)out, length));
    }
}

TEST(ZelBase64Test, DecodingRules)
{
    struct Case
    {
        const char *text;
        bool ok;
        ZelUint32 length;
    } cases[] = {
        {"TWE=TWE=", true, 4},   // a single "=" group may be followed by more
        {"TQ==TQ==", false, 0},  // "==" only at the end
        {"TQ", false, 0},        // ends inside a group
        {"TWF", false, 0},
        {"=QQQ", false, 0},
        {"T=QQ", false, 0},
        {"TQ=A", false, 0},
        {"TW E", false, 0},      // no whitespace
        {"TWFu\n", false, 0},
        {"TW*u", false, 0},
        {"+/+/", true, 3},
    };
    for (const Case &c : cases)
    {
        unsigned char out[16];
        ZelUint32 length = 0;
        EXPECT_EQ(c.ok ? ZEL_TRUE : ZEL_FALSE, ZelBase64Decode(c.text, out, &length)) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(c.length, length) << c.text;
        }
    }
    unsigned char out[4];
    ASSERT_TRUE(ZelBase64Decode("", out, nullptr));
}

TEST(ZelBase64Test, RoundTripsRandomBytes)
{
    std::mt19937 random(7);
    for (int n = 0; n < 200; ++n)
    {
        std::string bytes(n, '\0');
        for (char &b : bytes)
            b = (char)random();
        std::string text = Encode(bytes);
        std::vector<unsigned char> out(bytes.size() + 3);
        ZelUint32 length = 0;
        ASSERT_TRUE(ZelBase64Decode(text.c_str(), out.data(), &length));
        ASSERT_EQ(bytes, std::string((char *)out.data(), length));
    }
}

}  // namespace
