/*
 * Checks bounded text formatting, both as a single call and through a writer that appends piece by
 * piece. In both, the stored text is cut to fit and terminated, while the returned length is that
 * of the uncut text, so a caller can detect the cut by comparing it with the size.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZelFormat.h"

namespace {

TEST(ZelFormatTest, CutsTextButAlwaysReportsFullLength)
{
    struct Case
    {
        ZelUint32 size;
        const char *stored;
    } cases[] = {{4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {63, "abcdef"}};
    for (const Case &c : cases)
    {
        char buffer[64];
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(6u, ZelSNPrintf(buffer, c.size, "%s", "abcdef")) << c.size;
        EXPECT_STREQ(c.stored, buffer) << c.size;
        // The sizes stop at 63 so that this guard byte still lies inside the 64-byte array.
        EXPECT_EQ('x', buffer[c.size]) << "wrote past the buffer of " << c.size;
    }
}

TEST(ZelFormatTest, SizeZeroWritesNothing)
{
    char one = 'x';
    EXPECT_EQ(6u, ZelSNPrintf(&one, 0, "%s", "abcdef"));
    EXPECT_EQ('x', one);
    EXPECT_EQ(6u, ZelSNPrintf(nullptr, 0, "%s", "abcdef"));
    char buffer[1];
    EXPECT_EQ(6u, ZelSNPrintf(buffer, 1, "%s", "abcdef"));
    // A size of 1 has room for the terminator alone.
    EXPECT_EQ('\0', buffer[0]);
}

TEST(ZelFormatTest, AcceptsSizeModifierAndLeavesOtherZAlone)
{
    char buffer[32];
    size_t value = 42;
    EXPECT_EQ(2u, ZelSNPrintf(buffer, sizeof(buffer), "%zu", value));
    EXPECT_STREQ("42", buffer);
    ZelSNPrintf(buffer, sizeof(buffer), "[%-8zd]", (ssize_t)-5);
    EXPECT_STREQ("[-5      ]", buffer);
    ZelSNPrintf(buffer, sizeof(buffer), "100%% z");
    EXPECT_STREQ("100% z", buffer);
}

TEST(ZelFormatTest, TextBufferCountsPiecesThatDidNotFit)
{
    char buffer[8];
    ZelTextBuffer writer;
    ZelTextBufferConstruct(&writer, buffer, sizeof(buffer));
    EXPECT_EQ(4u, ZelTextBufferAppendFormatted(&writer, "%s", "host"));
    EXPECT_EQ(5u, ZelTextBufferAppendFormatted(&writer, ":%u", 5060u));
    // 8 bytes hold 7 characters and the terminator, so ":5060" loses its last two digits. The
    // length still counts them: 4 + 5 = 9.
    EXPECT_STREQ("host:50", buffer);
    EXPECT_EQ(9u, writer.length);
    // Once full, pieces only count.
    EXPECT_EQ(3u, ZelTextBufferAppendFormatted(&writer, "%s", "abc"));
    EXPECT_EQ(12u, writer.length);
    EXPECT_STREQ("host:50", buffer);
}

TEST(ZelFormatTest, LongTextIsCutAtTheEnd)
{
    std::string long_text(5000, 'q');
    char buffer[256];
    EXPECT_EQ(5000u, ZelSNPrintf(buffer, sizeof(buffer), "%s", long_text.c_str()));
    EXPECT_EQ(255u, strlen(buffer));
}

}  // namespace
