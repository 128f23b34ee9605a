#include <gtest/gtest.h>

#include <string>

#include "ZelAllocator.h"
#include "ZelMediaFormat.h"

namespace {

TEST(ZelMediaFormatTest, ParsesNumbersAndCodes)
{
    struct Case
    {
        const char *text;
        ZelUint32 value;
        const char *name;
    } cases[] = {
        {"I420", 'I' | '4' << 8 | '2' << 16 | (ZelUint32)'0' << 24, "I420"},
        {"7", 7, "7"},
        {"07", 7, "7"},
        {"39", 39, "39"},
        {"40", '4' | '0' << 8, "40"},
        {"0", '0', "0"},
        {"007", '0' | '0' << 8 | '7' << 16, "007"},
        {"7a", '7' | 'a' << 8, "7a"},
        {"YUY2X", 'Y' | 'U' << 8 | 'Y' << 16 | (ZelUint32)'2' << 24, "YUY2"},
    };
    for (const Case &c : cases)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, c.text);
        EXPECT_EQ(c.value, ZelMediaFormatGetValue(&f)) << c.text;
        char name[5];
        EXPECT_STREQ(c.name, ZelMediaFormatGetName(&f, name)) << c.text;
    }
}

TEST(ZelMediaFormatTest, ComparesValues)
{
    ZelMediaFormat a, b, c;
    ZelMediaFormatConstruct(&a, 3);
    ZelMediaFormatConstructCopy(&b, &a);
    EXPECT_TRUE(ZelMediaFormatEqual(&a, &b));
    ZelMediaFormatConstructFromString(&c, "NV12");
    EXPECT_TRUE(ZelMediaFormatLessThan(&a, &c));
    EXPECT_FALSE(ZelMediaFormatLessThan(&c, &a));
    EXPECT_FALSE(ZelMediaFormatLessThan(&a, &b));
    ZelMediaFormatAssign(&b, &c);
    EXPECT_TRUE(ZelMediaFormatEqual(&b, &c));
}

}  // namespace

TEST(ZelMediaFormatTest, AppendAllAddsTheKnownFormatsAfterWhatIsThere)
{
    const char *const names[] = {"*420", "I420", "YU12", "M420", "YUYV", "YUY2", "2vuy", "yuvs",
                                 "UYVY", "HDYC", "yuv2", "yuvu", "420f", "420v", "NV12", "NV21",
                                 "BYR1", "BYR2", "24BG", "raw ", "BGRA", "RGBA", "ARGB"};
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstructDefault(&formats, ZelAllocatorGetDefault());
    ZelMediaFormat first;
    ZelMediaFormatConstructFromString(&first, "*PCM");
    ASSERT_TRUE(ZelVector_ZelMediaFormatPushBack(&formats, &first));
    ASSERT_TRUE(ZelMediaFormatAppendAll(&formats));
    ASSERT_EQ(24u, ZelVector_ZelMediaFormatSize(&formats));
    char name[5];
    EXPECT_STREQ("*PCM", ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, 0), name));
    for (ZelUint32 i = 0; i < 23; ++i)
        EXPECT_STREQ(names[i], ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, i + 1), name)) << i;
    ZelVector_ZelMediaFormatDestruct(&formats);
}
