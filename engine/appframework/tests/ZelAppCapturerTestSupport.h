// A capturer over the test's own settings, with its log and its events.
#ifndef ZEL_APP_CAPTURER_TEST_SUPPORT_H
#define ZEL_APP_CAPTURER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelCoreTestSupport.h"
#include "ZelRateTracker.h"

// Builds a fresh capturer for each test with a 16:9 shape and a budget of 82944000 pixels a
// second, and passes the fixture itself as user data. What the capturer logs lands in a capturing
// listener, which Logged and CountLogged search by whole message. Its events come through a static
// callback that finds the fixture again from the user data and stores a copy under a mutex; Events
// returns a copy taken under the same mutex.
class AppCapturerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ZelAppFrameworkGetLogCategory();
        // Must exist before the capturer is built, because construction already logs and
        // ConstructionLogsTheBudget looks for that line.
        log_ = new zeltest::CapturingListener;
        ASSERT_NE(nullptr, ZelAppCapturerConstruct(&c_, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr,
                                                   &AppCapturerTest::OnEvent, nullptr, this, ZelAllocatorGetDefault()));
    }
    void TearDown() override
    {
        ZelAppCapturerDestruct(&c_);
        delete log_;
        ZelRateTrackerUninitialize();
    }

    static void OnEvent(ZelAppCapturer *, ZelUint32 event, const void *data, void *userData)
    {
        AppCapturerTest *self = (AppCapturerTest *)userData;
        std::lock_guard<std::mutex> lock(self->eventsMutex_);
        self->events_.push_back({event, *(const ZelAppCapturerEvent *)data});
    }

    bool Logged(const std::string &line)
    {
        for (const auto &record : log_->Records())
            if (record.message == line)
                return true;
        return false;
    }
    size_t CountLogged(const std::string &line)
    {
        size_t n = 0;
        for (const auto &record : log_->Records())
            n += record.message == line;
        return n;
    }
    void ClearLog()
    {
        // A new listener starts with no records, so lines from before this call can no longer
        // satisfy Logged.
        delete log_;
        log_ = new zeltest::CapturingListener;
    }

    struct Event
    {
        ZelUint32 event;
        ZelAppCapturerEvent data;
    };
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        return events_;
    }

    zeltest::OsScope os_;
    zeltest::CapturingListener *log_ = nullptr;
    ZelAppCapturer c_;
    std::mutex eventsMutex_;
    std::vector<Event> events_;
};

#endif  // ZEL_APP_CAPTURER_TEST_SUPPORT_H
