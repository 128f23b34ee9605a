// The protocol version in use, the compatibility modes and the check of a
// received version.
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelCsEpmp.h"

namespace {

class EpmpWarnings
{
public:
    EpmpWarnings()
    {
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        ZelInt32 category = ZelLogCategoryFind("ZelCsEpmp");
        EXPECT_EQ(category, ZelCsEpmpGetLogCategory());
        ZelLogCategorySetAdd(&listener_.levelCategories[ZEL_LOG_LEVEL_WARNING], category);
        ZelLogCategorySetAdd(&listener_.categories, category);
        listener_.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_WARNING);
        ZelLogAddListener(&listener_);
    }
    ~EpmpWarnings()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    std::vector<std::string> lines;

private:
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<EpmpWarnings *>(l->userData)->lines.push_back(r->message);
    }
    ZelLogListener listener_;
};

class ZelCsEpmpTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelCsEpmpInitialize()); }
    void TearDown() override
    {
        ZelCsEpmpSetCompatibilityMode(0);
        ZelCsEpmpUninitialize();
    }

    bool Compatible(const char *text)
    {
        TestString s(ZelAllocatorGetDefault(), text);
        return ZelCsEpmpVersionIsCompatible(s.get());
    }
};

TEST_F(ZelCsEpmpTest, ParsesVersions)
{
    struct Case
    {
        const char *text;
        bool ok;
        ZelUint32 numbers[4];
    } cases[] = {
        {"1.6.2", true, {1, 6, 2, 0}}, {"7", true, {7, 0, 0, 0}},      {"1..3", true, {1, 0, 0, 0}},
        {".1", false, {0, 0, 0, 0}},   {"", false, {0, 0, 0, 0}},      {"1.05", true, {1, 5, 0, 0}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}}, {"a.6x", true, {0, 6, 0, 0}},
    };
    for (const Case &c : cases)
    {
        TestString s(ZelAllocatorGetDefault(), c.text);
        ZelUint32 n[4] = {9, 9, 9, 9};
        EXPECT_EQ(ZelCsEpmpParseVersion(s.get(), &n[0], &n[1], &n[2], &n[3]) != 0, c.ok) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(n[i], c.numbers[i]) << c.text << " field " << i;
    }
    EXPECT_FALSE(ZelCsEpmpParseVersion(nullptr, nullptr, nullptr, nullptr, nullptr));
    ZelUint32 major = 0, fourth = 9;
    ZelCsEpmpGetVersionNumbers(&major, nullptr, nullptr, &fourth);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(fourth, 0u);
}

TEST_F(ZelCsEpmpTest, ModesChangeTheVersionAndWhatIsCompatible)
{
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.6.2");
    EXPECT_TRUE(Compatible("1.6.9"));
    EXPECT_TRUE(Compatible("1.06"));
    EXPECT_FALSE(Compatible("1.5"));
    EXPECT_FALSE(Compatible("2.6"));
    EXPECT_FALSE(ZelCsEpmpVersionIsCompatible(nullptr));

    EpmpWarnings log;
    EXPECT_FALSE(ZelCsEpmpSetCompatibilityMode(213));
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.6.2");
    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"EPMP compatibility mode set to 204."}));
    EXPECT_EQ(ZelCsEpmpGetCompatibilityMode(), 204u);
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.05");
    EXPECT_EQ(Str(ZelCsEpmpGetVersionStr()), "1.05");
    EXPECT_TRUE(Compatible("1.05"));
    EXPECT_TRUE(Compatible("1.5.3"));
    EXPECT_FALSE(Compatible("1.6.2"));

    EXPECT_TRUE(ZelCsEpmpSetCompatibilityMode(214));
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.06");
    EXPECT_TRUE(Compatible("1.6.2"));
}

TEST_F(ZelCsEpmpTest, AnOverrideStampsTheVersionButKeepsTheMode)
{
    EpmpWarnings log;
    EXPECT_FALSE(ZelCsEpmpOverrideVersionStr(204));
    EXPECT_TRUE(ZelCsEpmpOverrideVersionStr(214));
    EXPECT_EQ(ZelCsEpmpGetCompatibilityMode(), 0u);
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.06");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"EPMP version string override: 214"}));
    EXPECT_TRUE(ZelCsEpmpOverrideVersionStr(0));
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.6.2");
}

TEST_F(ZelCsEpmpTest, InitialisationIsCounted)
{
    ASSERT_TRUE(ZelCsEpmpInitialize());
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(214));
    ZelCsEpmpUninitialize();  // still started once: the state stays
    EXPECT_STREQ(ZelCsEpmpGetVersionCStr(), "1.06");
}

}  // namespace
