// The conference-server utilities: module start and versions, and the
// component watchdog on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsUtils.h"
#include "ZelCsUtilsWatchdog.h"
#include "ZelTime.h"

namespace {

class CsUtilsScope
{
public:
    CsUtilsScope() { ok_ = ZelCsUtilsInitialize(); }
    ~CsUtilsScope()
    {
        if (ok_)
            ZelCsUtilsUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST(ZelCsUtilsTest, StartsReferenceCountedAndReportsItsVersions)
{
    ASSERT_TRUE(ZelCsUtilsInitialize());
    ASSERT_TRUE(ZelCsUtilsInitialize());
    EXPECT_EQ(ZelCsUtilsOpenSslGetStartCount(), 1);
    EXPECT_STREQ(ZelCsUtilsGetVersionStr(), "quorvel-engine-cs-3.0");
    EXPECT_STREQ(ZelStringCStr(ZelCsUtilsGetBuildName()), "quorvel-engine-cs-3.0");
    EXPECT_EQ(ZelStringLength(ZelCsUtilsGetBuildName()), 21u);
    EXPECT_EQ(std::string(ZelCsUtilsGetOpenSslVersionStr()).rfind("OpenSSL 3.", 0), 0u)
        << ZelCsUtilsGetOpenSslVersionStr();
    EXPECT_STREQ(ZelLogCategoryGetName(ZelCsUtilsGetLogCategory()), "ZelCsUtils");
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelCsUtilsGetLogCategory()), "Conference Server Utils");
    EXPECT_FALSE(ZelCsUtilsIsFipsMode());
    EXPECT_TRUE(ZelCsUtilsIsFalse(0));
    EXPECT_FALSE(ZelCsUtilsIsFalse(1));
    ZelCsUtilsUninitialize();
    EXPECT_EQ(ZelCsUtilsOpenSslGetStartCount(), 1);
    ZelCsUtilsUninitialize();
    EXPECT_EQ(ZelCsUtilsOpenSslGetStartCount(), 0);
    EXPECT_STREQ(ZelCsUtilsGetVersionStr(), "");
    EXPECT_EQ(ZelStringLength(ZelCsUtilsGetBuildName()), 0u);
    // OpenSSL is never torn down, so the module starts again.
    ASSERT_TRUE(ZelCsUtilsInitialize());
    EXPECT_STREQ(ZelCsUtilsGetVersionStr(), "quorvel-engine-cs-3.0");
    ZelCsUtilsUninitialize();
}

TEST(ZelCsUtilsTest, VersionIsTheKeywordWithoutItsFirstSevenAndLastTwoCharacters)
{
    struct Case
    {
        const char *keyword;
        const char *version;
    } cases[] = {
        {"$Name: build-7 $", "build-7"},
        {"$Name: x $", "x"},
        {"$Name: $", ""},  // 9 characters: shorter than 10
        {"", ""},
    };
    for (const Case &c : cases)
    {
        char buffer[32];
        ASSERT_TRUE(ZelCsUtilsVersionFromKeyword(c.keyword, buffer, sizeof(buffer))) << c.keyword;
        EXPECT_STREQ(buffer, c.version) << c.keyword;
    }
    char small[4];
    EXPECT_FALSE(ZelCsUtilsVersionFromKeyword("$Name: build-7 $", small, sizeof(small)));
}

class ZelCsWatchdogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        ASSERT_TRUE(scope.ok());
    }
    void TearDown() override { ZelTimeVirtualClockUninstall(); }
    CsUtilsScope scope;
};

TEST_F(ZelCsWatchdogTest, FiftyFirstRegistrationFailsAndAFreedIdIsReused)
{
    zeltest::CapturingListener log;
    for (int i = 0; i < ZEL_CS_WATCHDOG_MAX_COMPONENTS; i++)
        ASSERT_EQ(ZelCsWatchdogRegisterComponent(("c" + std::to_string(i)).c_str(), ZEL_TIME_NS_PER_SEC), i);
    EXPECT_EQ(ZelCsWatchdogRegisterComponent("one too many", ZEL_TIME_NS_PER_SEC), -1);
    auto errors = log.Find(ZEL_LOG_LEVEL_ERROR, "ZelCsWatchdog");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "ZelCsWatchdog has run out of components.");
    ZelCsWatchdogUnregisterComponent(17);
    EXPECT_EQ(ZelCsWatchdogRegisterComponent("again", ZEL_TIME_NS_PER_SEC), 17);
    EXPECT_STREQ(ZelStringCStr(&ZelCsWatchdogGet()->components[17].name), "again");
    // Out-of-range ids are ignored.
    ZelCsWatchdogUnregisterComponent(50);
    ZelCsWatchdogUnregisterComponent(-1);
    ZelCsWatchdogComponentOk(50);
    EXPECT_FALSE(ZelCsWatchdogCheck(nullptr));
}

TEST_F(ZelCsWatchdogTest, EnabledComponentExpiresOneNanosecondAfterItsTimeout)
{
    const ZelTime kTimeout = 3 * ZEL_TIME_NS_PER_SEC;
    ZelInt32 quiet = ZelCsWatchdogRegisterComponent("quiet", kTimeout);
    ZelInt32 chatty = ZelCsWatchdogRegisterComponent("chatty", kTimeout);
    ZelInt32 disabled = ZelCsWatchdogRegisterComponent("disabled", 1);
    ASSERT_GE(quiet, 0);
    ASSERT_GE(chatty, 0);
    ASSERT_GE(disabled, 0);
    ZelCsWatchdogStart();
    ZelTimeVirtualClockAdvance(kTimeout);
    // Registered components start disabled: nothing is checked yet.
    EXPECT_FALSE(ZelCsWatchdogCheck(nullptr));
    ZelCsWatchdogComponentEnable(quiet);
    ZelCsWatchdogComponentEnable(chatty);
    ZelCsWatchdogComponentOk(chatty);
    ZelVector_ZelString names;
    ZelVectorConstructDefault(ZelString)(&names, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelCsWatchdogCheck(&names));  // silent for exactly the timeout
    ZelTimeVirtualClockAdvance(1);
    EXPECT_TRUE(ZelCsWatchdogCheck(&names));
    ASSERT_EQ(ZelVectorSize(ZelString)(&names), 1u);
    EXPECT_STREQ(ZelStringCStr(&names.begin[0]), "quiet");
    EXPECT_TRUE(ZelCsWatchdogCheck(nullptr));
    // Not running: no failure, whoever is silent.
    ZelCsWatchdogStop();
    EXPECT_FALSE(ZelCsWatchdogCheck(&names));
    EXPECT_EQ(ZelVectorSize(ZelString)(&names), 0u);
    ZelCsWatchdogStart();
    ZelCsWatchdogComponentDisable(quiet);
    EXPECT_FALSE(ZelCsWatchdogCheck(nullptr));
    ZelCsWatchdogComponentEnable(quiet);
    ZelCsWatchdogSetComponentTimeout(quiet, kTimeout + 1);
    EXPECT_FALSE(ZelCsWatchdogCheck(nullptr));
    ZelVectorDestruct(ZelString)(&names);
}

TEST_F(ZelCsWatchdogTest, FailedPutInUseLatchesFailureForEveryLaterCheck)
{
    zeltest::CapturingListener log;
    // The first free entry's name cannot take a new text.
    zeltest::CountingAllocator refusing;
    refusing.FailRequest(1);
    ZelCsWatchdogComponent *first = &ZelCsWatchdogGet()->components[0];
    ZelStringDestruct(&first->name);
    ASSERT_NE(ZelStringConstructDefault(&first->name, refusing.get()), nullptr);
    EXPECT_EQ(ZelCsWatchdogRegisterComponent("a name long enough to need a block", ZEL_TIME_NS_PER_SEC), -1);
    auto fatal = log.Find(ZEL_LOG_LEVEL_FATAL, "PutInUse");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].message, "ZelCsWatchdogComponentPutInUse failed for component id 0, forcing watchdog failure.");
    // The latch holds whether running or not and whatever the components do.
    EXPECT_TRUE(ZelCsWatchdogCheck(nullptr));
    ZelCsWatchdogStart();
    ZelInt32 id = ZelCsWatchdogRegisterComponent("fine", ZEL_TIME_NS_PER_SEC);
    ASSERT_EQ(id, 0);  // the entry was never put in use
    ZelCsWatchdogComponentOk(id);
    EXPECT_TRUE(ZelCsWatchdogCheck(nullptr));
    ZelCsWatchdogStop();
    EXPECT_TRUE(ZelCsWatchdogCheck(nullptr));
    ZelStringDestruct(&first->name);
    ASSERT_NE(ZelStringConstructDefault(&first->name, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(refusing.outstandingBlocks(), 0);
}

// Writers on several threads and a reader: every update succeeds (the busy
// flag turns a concurrent one away), and a read never returns a time that
// was not written or the present.
TEST_F(ZelCsWatchdogTest, HeartbeatUpdatesFromManyThreadsStayConsistent)
{
    ZelCsWatchdogHeartbeat heartbeat;
    heartbeat.index = 0;
    heartbeat.busy = 0;
    heartbeat.times[0] = heartbeat.times[1] = 0;
    heartbeat.changes[0] = heartbeat.changes[1] = 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([&] {
            for (int i = 0; i < 20000; i++)
                if (!ZelCsWatchdogHeartbeatUpdate(&heartbeat))
                    failures++;
        });
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 20000; i++)
        ASSERT_EQ(ZelCsWatchdogHeartbeatRead(&heartbeat) == 0 || ZelCsWatchdogHeartbeatRead(&heartbeat) == now, true);
    for (std::thread &w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ZelCsWatchdogHeartbeatRead(&heartbeat), now);
    EXPECT_EQ(heartbeat.busy.load(), 0);
}

}  // namespace
