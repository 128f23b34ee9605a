#include <gtest/gtest.h>

#include <cstring>

#include "ZelStr.h"

namespace {

TEST(ZelStrTest, LCpyCutsAndReportsSourceLength)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(5u, ZelStrLCpy(buffer, "hello", 4));
    EXPECT_STREQ("hel", buffer);
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(5u, ZelStrLCpy(buffer, "hello", 0));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(5u, ZelStrLCpy(buffer, "hello", 8));
    EXPECT_STREQ("hello", buffer);
}

TEST(ZelStrTest, LCatAppendsWithinSize)
{
    char buffer[8] = "abc";
    EXPECT_EQ(6u, ZelStrLCat(buffer, "def", sizeof(buffer)));
    EXPECT_STREQ("abcdef", buffer);
    EXPECT_EQ(9u, ZelStrLCat(buffer, "xyz", sizeof(buffer)));
    EXPECT_STREQ("abcdefx", buffer);
    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within size
    EXPECT_EQ(4u + 2u, ZelStrLCat(full, "zz", sizeof(full)));
    EXPECT_EQ('d', full[3]);
}

TEST(ZelStrTest, CaseCmpFoldsOnlyAscii)
{
    EXPECT_EQ(0, ZelStrCaseCmp("ABC", "abc"));
    EXPECT_LT(ZelStrCaseCmp("abc", "ABD"), 0);
    EXPECT_GT(ZelStrCaseCmp("abcd", "ABC"), 0);
    EXPECT_NE(0, ZelStrCaseCmp("\xC9", "\xE9"));  // no folding outside A-Z
    EXPECT_GT(ZelStrCaseCmp("\xE9", "z"), 0);     // bytes compare unsigned
    EXPECT_EQ('a', ZelCharToLower('A'));
    EXPECT_EQ('[', ZelCharToLower('['));
    EXPECT_EQ('\xC9', ZelCharToLower('\xC9'));
}

TEST(ZelStrTest, MemMemAndRChr)
{
    const char text[] = "abcabcabd";
    EXPECT_EQ(text + 6, ZelMemMem(text, 9, "abd", 3));
    EXPECT_EQ(text, ZelMemMem(text, 9, "x", 0));
    EXPECT_EQ(nullptr, ZelMemMem(text, 2, "abc", 3));
    EXPECT_EQ(nullptr, ZelMemMem(text, 9, "abx", 3));
    const char binary[] = {'\0', 'a', '\0', 'b'};
    EXPECT_EQ(binary + 2, ZelMemMem(binary, 4, "\0b", 2));
    EXPECT_EQ(text + 7, ZelStrRChr(text, 'b'));
    EXPECT_EQ(nullptr, ZelStrRChr(text, 'z'));
}

}  // namespace
