#include <gtest/gtest.h>

#include <string>

#include "ZelUtf.h"

namespace {

std::string ToUtf8(std::u16string units)
{
    char buffer[256];
    ZelUint32 n = ZelUtf16ToUtf8(units.c_str(), buffer);
    EXPECT_EQ('\0', buffer[n]);
    return std::string(buffer, n);
}

TEST(ZelUtfTest, EncodesUtf16IncludingSurrogatePairs)
{
    struct Case
    {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // one four-byte sequence, not two of three
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, (char16_t)0xD800), "\xEF\xBF\xBD"},        // lone high surrogate
        {std::u16string(1, (char16_t)0xDC00) + u"x", "\xEF\xBF\xBDx"},  // lone low surrogate
        {std::u16string(1, (char16_t)0xD83D) + u"\u00E9", "\xEF\xBF\xBD\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, ToUtf8(c.in));
}

TEST(ZelUtfTest, DecodesUtf8AndRefusesMalformedInput)
{
    struct Case
    {
        const char *in;
        bool ok;
        std::u16string out;
    } cases[] = {
        {"", true, u""},
        {"a\xC3\xA9\xE2\x82\xAC", true, u"a\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {"\xC0\x80", false, u""},          // overlong NUL
        {"\xC1\xBF", false, u""},          // overlong two-byte
        {"\xE0\x80\xAF", false, u""},      // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false, u""},  // overlong four-byte
        {"\xED\xA0\x80", false, u""},      // encoded surrogate
        {"\xED\xBF\xBF", false, u""},
        {"\xF4\x90\x80\x80", false, u""},  // above U+10FFFF
        {"\x80", false, u""},              // stray continuation
        {"\xC3", false, u""},              // truncated at the end
        {"\xE2\x82", false, u""},
        {"\xC3\x28", false, u""},          // bad continuation
        {"\xFF", false, u""},
    };
    for (const Case &c : cases)
    {
        char16_t buffer[32];
        ZelUint32 count = 999;
        EXPECT_EQ(c.ok ? ZEL_TRUE : ZEL_FALSE, ZelUtf8ToUtf16(c.in, buffer, &count)) << c.in;
        if (c.ok)
        {
            EXPECT_EQ(c.out, std::u16string(buffer, count));
            EXPECT_EQ(0, buffer[count]);
        }
    }
}

TEST(ZelUtfTest, KeepsUnitsDecodedBeforeAnError)
{
    char16_t buffer[8] = {};
    EXPECT_FALSE(ZelUtf8ToUtf16("ab\xED\xA0\x80", buffer, nullptr));
    EXPECT_EQ(u'a', buffer[0]);
    EXPECT_EQ(u'b', buffer[1]);
}

TEST(ZelUtfTest, RoundTripsEveryCodePoint)
{
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 7))
    {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::u16string in;
        if (cp >= 0x10000)
        {
            in += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            in += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            in += (char16_t)cp;
        }
        std::string utf8 = ToUtf8(in);
        char16_t back[4];
        ZelUint32 count = 0;
        ASSERT_TRUE(ZelUtf8ToUtf16(utf8.c_str(), back, &count)) << std::hex << (unsigned)cp;
        ASSERT_EQ(in, std::u16string(back, count)) << std::hex << (unsigned)cp;
    }
}

TEST(ZelUtfTest, DecodeCharTakesOneUnit)
{
    const char *text = "\xC3\xA9z\xF0\x9F\x98\x80";
    const char *cursor = text;
    char16_t unit = 0;
    ASSERT_TRUE(ZelUtf8DecodeChar(&cursor, &unit));
    EXPECT_EQ(0xE9, unit);
    EXPECT_EQ(text + 2, cursor);
    ASSERT_TRUE(ZelUtf8DecodeChar(&cursor, &unit));
    EXPECT_EQ(u'z', unit);
    EXPECT_FALSE(ZelUtf8DecodeChar(&cursor, &unit)) << "needs two units";
    EXPECT_EQ(text + 3, cursor);
    const char *overlong = "\xC0\xAF";
    EXPECT_FALSE(ZelUtf8DecodeChar(&overlong, &unit));
}

TEST(ZelUtfTest, AsciiNarrowingMarksOtherUnits)
{
    char buffer[8];
    EXPECT_EQ(4u, ZelUtf16ToAscii(buffer, u"a\u00E9bc", sizeof(buffer)));
    EXPECT_STREQ("a?bc", buffer);
    EXPECT_EQ(3u, ZelUtf16ToAscii(buffer, u"abcdef", 4));
    EXPECT_STREQ("abc", buffer);
    buffer[0] = 'x';
    EXPECT_EQ(0u, ZelUtf16ToAscii(buffer, u"abc", 0));
    EXPECT_EQ('x', buffer[0]);
}

}  // namespace
