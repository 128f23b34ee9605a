#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "ZelString.h"
#include "ZelTextTestAllocator.h"

namespace {

std::string Text(const ZelString &s)
{
    return std::string(ZelStringCStr(&s), ZelStringLength(&s));
}

class ZelStringTest : public ::testing::Test
{
protected:
    ZelTextTestAllocator heap_;
};

TEST_F(ZelStringTest, DefaultStringIsEmptyAndAllocatesNothing)
{
    ZelString s;
    ASSERT_EQ(&s, ZelStringConstructDefault(&s, heap_.get()));
    EXPECT_STREQ("", ZelStringCStr(&s));
    EXPECT_EQ(0u, ZelStringLength(&s));
    ZelStringDestruct(&s);
    EXPECT_EQ(0, heap_.requests());
    EXPECT_EQ(nullptr, s.allocator);

    ZelStringConstructCStr(&s, "", heap_.get());
    EXPECT_EQ(0, heap_.requests());
    EXPECT_EQ(nullptr, s.data);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, AppendGrowsByDoublingOrToWhatIsNeeded)
{
    ZelString s;
    ZelStringConstructDefault(&s, heap_.get());
    ASSERT_NE(nullptr, ZelStringAppendCStr(&s, "abc"));
    EXPECT_EQ(3u, s.capacity);
    ASSERT_NE(nullptr, ZelStringAppendCStr(&s, "d"));
    EXPECT_EQ(6u, s.capacity);
    ASSERT_NE(nullptr, ZelStringAppendCStr(&s, "01234567890123456789"));
    EXPECT_EQ(24u, s.capacity);
    EXPECT_EQ((std::vector<ZelUint32>{4, 7, 25}), heap_.sizes());
    EXPECT_EQ("abcd01234567890123456789", Text(s));
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, ReserveReallocatesToFitOrFrees)
{
    ZelString s;
    ZelStringConstructCStr(&s, "hello", heap_.get());
    ASSERT_TRUE(ZelStringReserve(&s, 40));
    EXPECT_EQ(40u, s.capacity);
    ASSERT_TRUE(ZelStringReserve(&s, 0));
    EXPECT_EQ(5u, s.capacity);
    EXPECT_EQ("hello", Text(s));
    // Between length and twice the length, doubling wins.
    ASSERT_TRUE(ZelStringReserve(&s, 7));
    EXPECT_EQ(10u, s.capacity);
    ZelStringAssignCStr(&s, "");
    ASSERT_TRUE(ZelStringReserve(&s, 0));
    EXPECT_EQ(nullptr, s.data);
    EXPECT_EQ(0u, heap_.outstanding());
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, SourcesInsideTheStringItself)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abcdef", heap_.get());
    EXPECT_EQ(&s, ZelStringAssign(&s, &s));
    EXPECT_EQ("abcdef", Text(s));
    ASSERT_NE(nullptr, ZelStringAppendSubstring(&s, &s, 1, 3));
    EXPECT_EQ("abcdefbcd", Text(s));
    ASSERT_TRUE(ZelStringReserve(&s, 64));  // room, so the next ones work in place
    ASSERT_NE(nullptr, ZelStringInsertCStrLen(&s, 2, s.data + 4, 4));
    EXPECT_EQ("abefbccdefbcd", Text(s));
    ASSERT_NE(nullptr, ZelStringReplaceCStrLen(&s, 0, 2, s.data + 1, 9));
    EXPECT_EQ("befbccdefefbccdefbcd", Text(s));
    ASSERT_NE(nullptr, ZelStringAssignCStrLen(&s, s.data + 3, 4));
    EXPECT_EQ("bccd", Text(s));
    ZelStringDestruct(&s);
}

// Every positional edit against std::string, with sources taken from the
// string itself as often as from outside, and capacities both tight and
// roomy. The seed is printed; set ZEL_STRING_SEED to replay one.
TEST_F(ZelStringTest, EditsMatchAReferenceString)
{
    unsigned seed = std::random_device{}();
    if (const char *fixed = getenv("ZEL_STRING_SEED"))
        seed = (unsigned)strtoul(fixed, nullptr, 10);
    SCOPED_TRACE("ZEL_STRING_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t bound) { return (ZelUint32)(random() % (bound + 1)); };

    for (int round = 0; round < 200; ++round)
    {
        ZelString s;
        std::string expected = "0123456789abcdefghij";
        expected.resize(pick(expected.size()));
        ZelStringConstructCStrLen(&s, expected.data(), (ZelUint32)expected.size(), heap_.get());
        if (random() % 2)
            ZelStringReserve(&s, 80);
        for (int step = 0; step < 12; ++step)
        {
            ZelUint32 length = ZelStringLength(&s);
            ZelUint32 position = pick(length);
            ZelUint32 count = pick(length - position + 2);
            std::string outside = "XYZUVW";
            const char *source;
            ZelUint32 n;
            std::string copy;
            if (length > 0 && random() % 2)
            {
                ZelUint32 from = pick(length);
                n = pick(length - from);
                source = s.data + from;
                copy.assign(source, n);
            }
            else
            {
                n = pick(outside.size());
                source = outside.data();
                copy.assign(source, n);
            }
            switch (random() % 4)
            {
            case 0:
                ASSERT_NE(nullptr, ZelStringReplaceCStrLen(&s, position, count, source, n));
                expected.replace(position, count, copy);
                break;
            case 1:
                ASSERT_NE(nullptr, ZelStringInsertCStrLen(&s, position, source, n));
                expected.insert(position, copy);
                break;
            case 2:
                ASSERT_NE(nullptr, ZelStringAppendCStrLen(&s, source, n));
                expected.append(copy);
                break;
            default:
                ASSERT_NE(nullptr, ZelStringReplaceFormatted(&s, position, count, "<%s>", copy.c_str()));
                expected.replace(position, count, "<" + copy + ">");
                break;
            }
            ASSERT_EQ(expected, Text(s)) << "round " << round << " step " << step;
            ASSERT_EQ('\0', ZelStringCStr(&s)[ZelStringLength(&s)]);
        }
        ZelStringDestruct(&s);
    }
}

TEST_F(ZelStringTest, PositionsBeyondTheLengthFail)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abc", heap_.get());
    EXPECT_EQ(&s, ZelStringErase(&s, 3, 5));
    EXPECT_EQ("abc", Text(s));
    EXPECT_EQ(nullptr, ZelStringErase(&s, 4, 1));
    EXPECT_EQ(nullptr, ZelStringInsertCStr(&s, 4, "x"));
    EXPECT_EQ(nullptr, ZelStringReplaceCStr(&s, 4, 0, "x"));
    EXPECT_EQ(nullptr, ZelStringAssignSubstring(&s, &s, 4, 1));
    EXPECT_EQ(&s, ZelStringErase(&s, 1, 100));
    EXPECT_EQ("a", Text(s));
    ZelString empty;
    ZelStringConstructDefault(&empty, heap_.get());
    EXPECT_EQ(&empty, ZelStringErase(&empty, 0, 5));  // no buffer: nothing may be written
    ZelStringDestruct(&empty);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, AllocationFailureLeavesTheStringAsItWas)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abc", heap_.get());
    heap_.FailAt(1);
    EXPECT_EQ(nullptr, ZelStringAppendCStr(&s, "defgh"));
    EXPECT_EQ("abc", Text(s));
    heap_.FailAt(1);
    EXPECT_EQ(nullptr, ZelStringAppendFormatted(&s, "%s", "defgh"));
    EXPECT_EQ("abc", Text(s));
    heap_.FailAt(1);
    EXPECT_FALSE(ZelStringReserve(&s, 100));
    EXPECT_EQ("abc", Text(s));
    heap_.FailAt(1);
    ZelString other;
    EXPECT_EQ(nullptr, ZelStringConstructCStr(&other, "xyz", heap_.get()));
    EXPECT_EQ(nullptr, other.allocator);
    ZelStringDestruct(&other);  // harmless after a failed construct
    heap_.StopFailing();
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, LengthIsBoundedByTheAllocatorsMaximumSize)
{
    ZelTextTestAllocator small(8);
    ZelString s;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&s, "1234567", small.get()));
    EXPECT_EQ(nullptr, ZelStringAppendChar(&s, '8'));  // 8 bytes + terminator
    EXPECT_EQ("1234567", Text(s));
    ZelStringDestruct(&s);
    // Doubling stops at the limit instead of failing.
    ZelStringConstructCStr(&s, "1234", small.get());
    ASSERT_NE(nullptr, ZelStringAppendCStr(&s, "56"));
    EXPECT_EQ(7u, s.capacity);
    ZelStringDestruct(&s);
}

// A formatted replace gives exactly what the byte replace of the same text
// gives, length, content and capacity, whether the text is short or long,
// whether the string has room for it or must grow, at the end or inside.
TEST_F(ZelStringTest, FormattedReplaceMatchesTheByteReplaceOfItsText)
{
    struct Case
    {
        const char *start;
        ZelUint32 reserve;
        ZelUint32 position;
        ZelUint32 count;
        int textLength;
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0},        {"", 0, 0, 0, 10},       {"abc", 0, 3, 0, 10},     {"abc", 40, 3, 0, 10},
        {"abc", 0, 1, 1, 10},    {"abc", 0, 3, 0, 254},   {"abc", 0, 3, 0, 255},    {"abc", 0, 3, 0, 256},
        {"abc", 0, 3, 0, 257},   {"abc", 0, 0, 3, 300},   {"abc", 300, 3, 0, 256},  {"abc", 300, 3, 0, 400},
        {"abcdef", 300, 2, 2, 5}, {"abcdef", 300, 2, 2, 280}, {"abcdef", 600, 2, 2, 280},
        {"abc", 253, 3, 0, 252},  {"abc", 253, 3, 0, 253},  {"abc", 254, 3, 0, 253},  {"abc", 254, 3, 0, 254},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.start) + " reserve " + std::to_string(c.reserve) + " at " +
                     std::to_string(c.position) + " length " + std::to_string(c.textLength));
        const std::string text(c.textLength, 'x');
        ZelString formatted, bytes;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&formatted, c.start, heap_.get()));
        ASSERT_NE(nullptr, ZelStringConstructCStr(&bytes, c.start, heap_.get()));
        if (c.reserve > 0)
        {
            ASSERT_TRUE(ZelStringReserve(&formatted, c.reserve));
            ASSERT_TRUE(ZelStringReserve(&bytes, c.reserve));
        }
        ASSERT_NE(nullptr, ZelStringReplaceFormatted(&formatted, c.position, c.count, "%.*s", c.textLength,
                                                     text.c_str()));
        ASSERT_NE(nullptr, ZelStringReplaceCStrLen(&bytes, c.position, c.count, text.c_str(),
                                                   (ZelUint32)c.textLength));
        EXPECT_EQ(Text(bytes), Text(formatted));
        EXPECT_EQ(bytes.length, formatted.length);
        EXPECT_EQ(bytes.capacity, formatted.capacity);
        EXPECT_EQ('\0', ZelStringCStr(&formatted)[ZelStringLength(&formatted)]);
        ZelStringDestruct(&formatted);
        ZelStringDestruct(&bytes);
    }
}

TEST_F(ZelStringTest, FormattedOperations)
{
    ZelString s;
    ASSERT_NE(nullptr, ZelStringConstructFormatted(&s, heap_.get(), "%s:%u", "host", 5060u));
    EXPECT_EQ("host:5060", Text(s));
    EXPECT_EQ(9u, s.capacity);
    ZelStringReserve(&s, 40);
    int before = heap_.requests();
    ASSERT_NE(nullptr, ZelStringAppendFormatted(&s, ";%s=%d", "x", 7));
    EXPECT_EQ(before, heap_.requests()) << "a fitting append formats into the spare capacity";
    ASSERT_NE(nullptr, ZelStringInsertFormatted(&s, 4, "[%d]", 12));
    EXPECT_EQ("host[12]:5060;x=7", Text(s));
    ASSERT_NE(nullptr, ZelStringReplaceFormatted(&s, 4, 4, "%s", ""));
    EXPECT_EQ("host:5060;x=7", Text(s));
    ASSERT_NE(nullptr, ZelStringAssignFormatted(&s, "%0*d", 60, 1));
    EXPECT_EQ(60u, ZelStringLength(&s));
    ZelString empty;
    ASSERT_NE(nullptr, ZelStringConstructFormatted(&empty, heap_.get(), "%s", ""));
    EXPECT_EQ(nullptr, empty.data);
    ZelStringDestruct(&empty);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, ResizeAndIteratorForms)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abc", heap_.get());
    char fill = '-';
    ASSERT_TRUE(ZelStringResize(&s, 6, &fill));
    EXPECT_EQ("abc---", Text(s));
    ASSERT_TRUE(ZelStringResize(&s, 2, &fill));
    EXPECT_EQ("ab", Text(s));
    char c = 'X';
    char *at = ZelStringInsertChar(&s, s.data + 1, &c);
    ASSERT_NE(nullptr, at);
    EXPECT_EQ('X', *at);
    EXPECT_EQ("aXb", Text(s));
    at = ZelStringEraseAt(&s, s.data);
    EXPECT_EQ('X', *at);
    ASSERT_TRUE(ZelStringInsertRange(&s, s.data + 2, "123", "123" + 3));
    EXPECT_EQ("Xb123", Text(s));
    EXPECT_EQ(s.data + 1, ZelStringEraseRange(&s, s.data + 1, s.data + 3));
    EXPECT_EQ("X23", Text(s));
    ASSERT_NE(nullptr, ZelStringReplaceRange(&s, s.data, s.data + 1, "yy", "yy" + 2));
    EXPECT_EQ("yy23", Text(s));
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, ComparisonAndSearch)
{
    ZelString a, b;
    ZelStringConstructCStr(&a, "abc", heap_.get());
    ZelStringConstructCStr(&b, "abd", heap_.get());
    EXPECT_LT(ZelStringCompare(&a, &b), 0);
    EXPECT_LT(ZelStringCompareCStr(&a, "abcd"), 0);
    EXPECT_GT(ZelStringCompareCStrLen(&a, "ab", 2), 0);
    EXPECT_EQ(0, ZelStringCompareCStr(&a, "abc"));
    EXPECT_GT(ZelStringCompareCStr(&a, "ab\x01"), 0);
    ZelStringAssignCStr(&b, "\xE9");
    EXPECT_GT(ZelStringCompareCStr(&b, "z"), 0) << "bytes compare unsigned";
    EXPECT_TRUE(ZelStringEqualCStr(&a, "abc"));
    EXPECT_FALSE(ZelStringEqualCStr(&a, "ab"));

    ZelStringAssignCStr(&a, "a,b;;c");
    EXPECT_EQ(1u, ZelStringFindChar(&a, 0, ','));
    EXPECT_EQ(ZEL_STRING_NPOS, ZelStringFindChar(&a, 2, ','));
    EXPECT_EQ(3u, ZelStringFindFirstOfCStrLen(&a, 2, ";,", 2));
    EXPECT_EQ(5u, ZelStringFindFirstNotOfCStrLen(&a, 3, ";", 1));
    EXPECT_EQ(2u, ZelStringFindFirstNotOfCStrLen(&a, 2, "", 0));
    EXPECT_EQ(ZEL_STRING_NPOS, ZelStringFindFirstOfCStrLen(&a, 0, "", 0));
    EXPECT_EQ(4u, ZelStringFindLastOfCStrLen(&a, ZEL_STRING_NPOS, ";,", 2));
    EXPECT_EQ(1u, ZelStringFindLastOfCStrLen(&a, 2, ";,", 2));
    EXPECT_EQ(4u, ZelStringFindLastChar(&a, ZEL_STRING_NPOS, ';'));
    EXPECT_EQ(1u, ZelStringFindFirstNotChar(&a, 0, 'a'));

    ZelString empty;
    ZelStringConstructDefault(&empty, heap_.get());
    EXPECT_EQ(ZEL_STRING_NPOS, ZelStringFindLastOfCStrLen(&empty, ZEL_STRING_NPOS, "a", 1));
    EXPECT_EQ(ZEL_STRING_NPOS, ZelStringFindLastChar(&empty, ZEL_STRING_NPOS, 'a'));
    EXPECT_TRUE(ZelStringEqual(&empty, &empty));
    ZelStringDestruct(&empty);
    ZelStringDestruct(&a);
    ZelStringDestruct(&b);
}

TEST_F(ZelStringTest, HashAddsBytesAsSignedValues)
{
    ZelString s;
    ZelStringConstructDefault(&s, heap_.get());
    EXPECT_EQ(0u, ZelStringHash(&s));
    ZelStringAssignCStr(&s, "a");
    EXPECT_EQ(97u, ZelStringHash(&s));
    ZelStringAssignCStr(&s, "a\xE9");
    EXPECT_EQ(97u * 33u - 23u, ZelStringHash(&s));
    // Every length and every byte value, against the rule taken one byte at
    // a time (the hash is computed several bytes a step).
    std::mt19937 random(7);
    for (ZelUint32 length = 0; length < 140; ++length)
    {
        // Every byte value, then text bytes only (whole steps of them, without
        // a byte of negative weight).
        ZelUint32 mask = length < 70 ? 0xFF : 0x7F;
        std::string bytes;
        for (ZelUint32 i = 0; i < length % 70; ++i)
            bytes.push_back((char)(random() & mask));
        ZelUint32 expected = 0;
        for (char c : bytes)
            expected = expected * 33u + (ZelUint32)(ZelInt32)(signed char)c;
        ASSERT_NE(nullptr, ZelStringAssignCStrLen(&s, bytes.data(), (ZelUint32)bytes.size()));
        EXPECT_EQ(expected, ZelStringHash(&s)) << bytes.size() << " bytes, mask " << mask;
    }
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, SwapExchangesAllocatorsToo)
{
    ZelTextTestAllocator other;
    ZelString a, b;
    ZelStringConstructCStr(&a, "first", heap_.get());
    ZelStringConstructCStr(&b, "second", other.get());
    EXPECT_TRUE(ZelStringSwap(&a, &b));
    EXPECT_EQ("second", Text(a));
    EXPECT_EQ(other.get(), a.allocator);
    ZelStringDestruct(&a);
    ZelStringDestruct(&b);
}

TEST_F(ZelStringTest, StringOverACallersBuffer)
{
    char buffer[16] = "abcdXXXX";
    ZelString s;
    ZelStringConstructInBuffer(&s, buffer, 4, sizeof(buffer), heap_.get());
    EXPECT_EQ(15u, s.capacity);
    EXPECT_STREQ("abcd", buffer);
    ASSERT_NE(nullptr, ZelStringAppendCStr(&s, "efg"));
    EXPECT_STREQ("abcdefg", buffer);
    EXPECT_EQ(0, heap_.requests());
}

}  // namespace
