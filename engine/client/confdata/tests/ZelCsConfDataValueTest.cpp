// The value tables of the participant and device fields and their texts.
#include <gtest/gtest.h>

#include <string>

#include "ZelCsConfDataMessage.h"
#include "ZelRuntimeTestAllocator.h"

namespace
{

// Checks how status and type texts become numbers and how numbers become texts again. Recorder
// status is a set of flags written as words separated by blanks, while the other fields hold one
// value from a table and are matched as a whole. Unknown input has its own result in each
// direction, and much of the checking is about that. The strings live on test allocators, which
// can count what is still allocated or make an allocation fail. ValueText ties such a string to
// its own allocator for the length of one case.
struct ValueText
{
    explicit ValueText(const char *text) { ZelStringConstructCStr(&s, text, allocator.Get()); }
    // The destructor body runs before the members are destroyed, so the string is released while
    // its allocator still exists.
    ~ValueText() { ZelStringDestruct(&s); }
    ZelRuntimeTestAllocator allocator;
    ZelString s;
};

// A word may be shortened but not lengthened: "Rec" is a prefix of the table word and counts as
// Recording, "Recordings" does not.
TEST(ConfDataValues, RecorderStatusFromTextSplitsAtBlanksAndMatchesPrefixes)
{
    struct Case
    {
        const char *text;
        // Error is 1, Recording 2, WebCasting 4 and Paused 8. An unknown word sets all the bits
        // above these four, so "Paused Foo" gives 8 together with 0xFFFFFFF0, which is 0xFFFFFFF8.
        ZelUint32 flags;
    } cases[] = {
        {"", 0},
        {"  Paused   Error  ", 9},
        {"Rec", 2},
        {"Recording WebCasting", 6},
        {"Webcasting", 0xFFFFFFF0u},  // case counts
        {"Recordings", 0xFFFFFFF0u},  // longer than the table word
        {"Error\tPaused", 0xFFFFFFF0u},  // only the blank separates
        {"Paused Foo", 0xFFFFFFF8u},
    };
    for (const Case &c : cases)
    {
        ValueText t(c.text);
        EXPECT_EQ(ZelCsConfDataRecorderStatusFromString(&t.s), c.flags) << c.text;
    }
    // A null string reads like an empty one, as no flags.
    EXPECT_EQ(ZelCsConfDataRecorderStatusFromString(NULL), 0u);
}

// The words come in the order of their bits, lowest first. Unknown bits yield "Unknown" when they
// stand alone and are dropped beside a known flag: 0x29 is 1, 8 and 0x20 and gives "Error Paused".
TEST(ConfDataValues, RecorderStatusTextJoinsTheFlagWords)
{
    struct Case
    {
        ZelUint32 flags;
        const char *text;
    } cases[] = {{0, ""}, {2 | 4, "Recording WebCasting"}, {0x10, "Unknown"}, {1 | 8 | 0x20, "Error Paused"}};
    for (const Case &c : cases)
    {
        // A new allocator for each case, so the count at the end concerns this one string.
        ZelRuntimeTestAllocator a;
        ZelString s;
        ASSERT_NE(ZelCsConfDataRecorderStatusConstructString(&s, c.flags, a.Get()), nullptr);
        EXPECT_STREQ(ZelStringCStr(&s), c.text) << c.flags;
        // Read back, the known flags come back.
        if ((c.flags & 0xF) == c.flags) {
            EXPECT_EQ(ZelCsConfDataRecorderStatusFromString(&s), c.flags);
        }
        ZelStringDestruct(&s);
        EXPECT_EQ(a.Outstanding(), 0);
    }
    ZelRuntimeTestAllocator failing;
    // The first allocation fails. The function must then return null and leave nothing allocated,
    // and the string is not destructed afterwards.
    failing.FailAt(1);
    ZelString s;
    EXPECT_EQ(ZelCsConfDataRecorderStatusConstructString(&s, 2, failing.Get()), nullptr);
    EXPECT_EQ(failing.Outstanding(), 0);
    EXPECT_STREQ(ZelCsConfDataRecorderStatusFlagToString(4), "Webcasting");
    // This function names a single flag; 6 is two flags at once and so has no name.
    EXPECT_STREQ(ZelCsConfDataRecorderStatusFlagToString(6), "Unknown");
    EXPECT_STREQ(ZelCsConfDataRecorderStatusFlagToString(0), "");
}

// Each text goes through all four tables, although it usually belongs to one. The others must fall
// back: client type, clearance and job to 0, camera status to 5. An empty text is a camera status
// of its own, 0. Case counts, so "ready" is unknown.
TEST(ConfDataValues, TablesConvertExactTextsAndNameUnknownValues)
{
    struct Case
    {
        const char *text;
        ZelUint32 clientType, clearance, job, cameraStatus;
    } cases[] = {
        {"Admin", 0, 2, 0, 5},  {"Recorder", 2, 0, 0, 5}, {"Lecturer", 0, 0, 1, 5}, {"ready", 0, 0, 0, 5},
        {"Ready", 0, 0, 0, 1},  {"", 0, 0, 0, 0},         {"Moderator", 0, 3, 0, 5}, {"Control", 4, 0, 0, 5},
    };
    for (const Case &c : cases)
    {
        ValueText t(c.text);
        EXPECT_EQ(*ZelCsConfDataClientTypeFromString(&t.s), c.clientType) << c.text;
        EXPECT_EQ(*ZelCsConfDataClearanceFromString(&t.s), c.clearance) << c.text;
        EXPECT_EQ(*ZelCsConfDataJobFromString(&t.s), c.job) << c.text;
        EXPECT_EQ(ZelCsConfDataCameraStatusFromString(&t.s), c.cameraStatus) << c.text;
    }
    EXPECT_STREQ(ZelCsConfDataClearanceToString(7), "Unknown");
    EXPECT_STREQ(ZelCsConfDataClientTypeToString(3), "Legacy");
    EXPECT_STREQ(ZelCsConfDataJobToString(2), "Unknown");
    EXPECT_STREQ(ZelCsConfDataCameraStatusToString(5), "Unknown");
    EXPECT_STREQ(ZelCsConfDataCameraStatusToString(0), "");
    // This table spells its unknown name in capitals, unlike the four above.
    EXPECT_STREQ(ZelCsConfDataOnJoinIndicationToString(3), "UNKNOWN");
    EXPECT_EQ(ZelCsConfDataOnJoinIndicationFromString("Cleared"), 2u);
    EXPECT_EQ(ZelCsConfDataOnJoinIndicationFromString("active"), 0u);
}

TEST(ConfDataValues, StatusWordHelpersSplitOnlyAtBlanks)
{
    // Leading, trailing and repeated blanks do not produce empty words.
    EXPECT_EQ(ZelCsConfDataStatusCountWords("  a  bb c "), 3u);
    EXPECT_EQ(ZelCsConfDataStatusCountWords(""), 0u);
    // The text's word is compared over its own length.
    EXPECT_TRUE(ZelCsConfDataStatusHasWord("Error Rec", "Recording"));
    // "Recording" is longer than the word asked for, so it cannot be a prefix of it.
    EXPECT_FALSE(ZelCsConfDataStatusHasWord("Error Recording", "Rec"));
    ZelRuntimeTestAllocator a;
    ZelString s;
    ZelStringConstructDefault(&s, a.Get());
    // The first word goes in without a blank, and the second brings one along as separator.
    EXPECT_TRUE(ZelCsConfDataStatusAppendWord(&s, "Error"));
    EXPECT_TRUE(ZelCsConfDataStatusAppendWord(&s, "Paused"));
    EXPECT_STREQ(ZelStringCStr(&s), "Error Paused");
    EXPECT_FALSE(ZelCsConfDataStatusAppendWord(&s, NULL));
    ZelStringDestruct(&s);
}

}  // namespace
