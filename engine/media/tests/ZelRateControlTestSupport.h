// Fixture of the rate-control tests: the media module, the rate tracker and
// media tools modules started once, a checking allocator that must end
// empty, and a listener that keeps every log record.
#ifndef ZEL_RATE_CONTROL_TEST_SUPPORT_H
#define ZEL_RATE_CONTROL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelMediaTools.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"

namespace zelratetest {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSec = 1000000000;

class RateControlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ASSERT_TRUE(ZelMediaToolsInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelMediaToolsUninitialize();
        ZelRateTrackerUninitialize();
        ZelRtpMediaUninitialize();
    }
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log.Find(level, text).size(); }

    ZelRuntimeTestAllocator alloc;
    zeltest::CapturingListener log;
};

}  // namespace zelratetest

#endif  // ZEL_RATE_CONTROL_TEST_SUPPORT_H
