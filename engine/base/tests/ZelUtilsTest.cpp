#include <gtest/gtest.h>

#include <string>

#include "ZelAssert.h"
#include "ZelTextTestAllocator.h"
#include "ZelUtils.h"

namespace {

std::string VersionText(ZelVersion version)
{
    ZelTextTestAllocator heap;
    ZelString text;
    ZelStringConstructDefault(&text, heap.get());
    EXPECT_NE(nullptr, ZelVersionToString(&version, &text));
    std::string out = ZelStringCStr(&text);
    ZelStringDestruct(&text);
    return out;
}

TEST(ZelUtilsTest, EngineVersionComesFromTheStoredTag)
{
    ASSERT_TRUE(ZelUtilsInitialize());
    ZelVersion version = ZelGetVersion();
    EXPECT_EQ("0.2.1.5", VersionText(version));
    EXPECT_EQ(0u, ZelVersionGetMajor(&version));
    EXPECT_EQ(2u, ZelVersionGetMinor(&version));
    EXPECT_EQ(1u, ZelVersionGetPatch(&version));
    EXPECT_EQ(5u, ZelVersionGetBuild(&version));
    ZelUtilsUninitialize();
}

TEST(ZelUtilsTest, ParsesTags)
{
    struct Case
    {
        const char *tag;
        const char *text;
    } cases[] = {
        {"$Name: BUILD_3_4_5_10 $", "3.4.5.10"},
        {"$Name: RUROV_IZU_2_1_5_340_35 $", "0.2.1.5"},
        {"no underscore", "0.0.0.0"},
        {"HEAD_1_2", "1.2.0.0"},
        {"HEAD_300_x_7", "44.0.7.0"},  // each number keeps its low byte
        {"HEAD__9", "0.9.0.0"},
    };
    for (const Case &c : cases)
    {
        char tag[64];
        snprintf(tag, sizeof(tag), "%s", c.tag);
        ZelVersion version;
        ZelVersionConstructFromTag(&version, tag);
        EXPECT_EQ(c.text, VersionText(version)) << c.tag;
        ZelVersionDestruct(&version);
    }
}

void Handler(const char *condition, const char *function, const char *file, int line)
{
    fprintf(stderr, "handled %s in %s at %s:%d\n", condition, function, file, line);
}

TEST(ZelAssertDeathTest, PrintsTheConditionAndAborts)
{
    EXPECT_DEATH(ZelAssertFailed("x > 1", "Fn", "file.cpp", 12),
                 "Assertion failed: \\(x > 1\\), function Fn, file file.cpp, line 12\\.");
    EXPECT_DEATH(ZelAssertFailed("x > 1", "", "file.cpp", 12), "Assertion failed: \\(x > 1\\), file file.cpp, line 12\\.");
    EXPECT_DEATH(
        {
            ZelAssertSetHandler(Handler);
            ZelAssertFailed("y", "G", "f.cpp", 3);
        },
        "handled y in G at f.cpp:3");
}

}  // namespace
