// The screen manager over the window model's virtual screen: the screens
// reported at start, removals, changes of rotation, work area and primary
// status, mirrored outputs, display modes that cannot be read, and stops.
//
// A test that changes the screen then sends the manager's window a message:
// it returns only once the window has handled the change notice queued
// before it, so the listeners have run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelScreenManager.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "win/Display.h"
#include "win/Window.h"

namespace {

using win::MakeMonitorForTesting;
using win::MonitorSpec;
using win::RECT;

// Polls against real time, because the virtual clock installed by the fixture moves only when a
// test advances it. The condition runs on the calling thread while the manager's thread is
// working, so it must be something that can be read concurrently. Returns false after twenty
// seconds instead of hanging the test.
bool WaitFor(const std::function<bool()> &condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One callback as the tests see it. Additions and removals seen by the manager's callbacks carry
// no flags and are recorded with 0.
struct Event
{
    std::string kind;  // "added", "removed", "changed", "listener"
    std::string id;
    ZelUint32 flags;
};

class ScreenManagerTest : public ::testing::Test
{
protected:
    // The log listener is there before the manager is constructed, and the virtual clock before
    // any thread of the manager can wait on it. The callbacks are set between construction and
    // start, so no report of the first enumeration is missed.
    void SetUp() override
    {
        win::ResetMonitorsForTesting();
        ASSERT_TRUE(ZelUiInitialize());
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        log_ = new zeltest::CapturingListener;
        ASSERT_NE(ZelScreenManagerConstruct(&manager_, this, ZelAllocatorGetDefault()), nullptr);
        manager_.added = &ScreenManagerTest::OnAdded;
        manager_.removed = &ScreenManagerTest::OnRemoved;
        manager_.changed = &ScreenManagerTest::OnChanged;
    }
    void TearDown() override
    {
        // Destruction stops a manager that is still running, and that reports removals through the
        // callbacks, so it comes first, while the log, the clock and the event list are still in
        // place.
        ZelScreenManagerDestruct(&manager_);
        delete log_;
        ZelTimeVirtualClockUninstall();
        ZelUiUninitialize();
        win::ResetMonitorsForTesting();
    }

    // Callbacks can arrive on the manager's thread while the test's thread takes the events, hence
    // the lock.
    static void Record(void *self, Event e)
    {
        auto *t = static_cast<ScreenManagerTest *>(self);
        std::lock_guard<std::mutex> guard(t->lock_);
        t->events_.push_back(std::move(e));
    }
    static void OnAdded(ZelScreenManager *, ZelScreen *screen, void *self)
    {
        // Every screen gets a listener, as the desktop capturer sets one.
        screen->listener = &ScreenManagerTest::OnListener;
        // The listener gets the fixture as its user data, just as the manager's callbacks do, so
        // both kinds of report land in one list and their order can be compared.
        screen->listenerUserData = self;
        Record(self, {"added", ZelStringCStr(&screen->id), 0});
    }
    static void OnRemoved(ZelScreenManager *, ZelScreen *screen, void *self)
    {
        // The event takes its own copy of the id, so it stays readable whatever later becomes of
        // the screen.
        Record(self, {"removed", ZelStringCStr(&screen->id), 0});
    }
    static void OnChanged(ZelScreenManager *, ZelScreen *screen, ZelUint32 flags, void *self)
    {
        Record(self, {"changed", ZelStringCStr(&screen->id), flags});
    }
    static void OnListener(ZelScreen *screen, ZelUint32 flags, void *self)
    {
        Record(self, {"listener", ZelStringCStr(&screen->id), flags});
    }

    // Hands over the events since the last call and leaves the list empty. Tests call it and drop
    // the result to discard the reports of the start before making a change.
    std::vector<Event> TakeEvents()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }

    // Waits for the manager's thread to create its window, which Settle needs, and then for the
    // window to have worked off its queue. After that the start's reports are complete.
    void Start()
    {
        ASSERT_TRUE(ZelScreenManagerStart(&manager_));
        ASSERT_TRUE(WaitFor([this] { return ZelScreenManagerGetWindow(&manager_) != nullptr; }));
        Settle();
    }
    // Returns once the manager's window has handled what was queued for it.
    void Settle()
    {
        // WM_NULL asks for no work itself. What counts is that a message sent to another thread's
        // window blocks the sender until that thread has processed it.
        win::SendMessageA(static_cast<win::HWND>(ZelScreenManagerGetWindow(&manager_)), win::WM_NULL, 0, 0);
    }
    // For a running manager only, since Settle needs its window. Tests that set the monitors up
    // before the start call SetMonitorsForTesting themselves.
    void Change(const std::vector<MonitorSpec> &monitors, win::UINT notice = win::WM_DISPLAYCHANGE)
    {
        win::SetMonitorsForTesting(monitors, notice);
        Settle();
    }
    // The first device identifies the monitor, so tests that give a monitor more devices must
    // append them behind it.
    static std::string Id(const MonitorSpec &m) { return m.devices.front().deviceId; }
    std::vector<std::string> Messages(ZelLogLevel level, const std::string &text)
    {
        std::vector<std::string> out;
        for (auto &r : log_->Find(level, text))
            out.push_back(r.message);
        return out;
    }

    ZelScreenManager manager_;
    zeltest::CapturingListener *log_ = nullptr;
    std::mutex lock_;
    std::vector<Event> events_;
    // Two screens side by side: the second starts at x = 1920, where the first ends, and is 3200 -
    // 1920 = 1280 wide.
    MonitorSpec first_ = MakeMonitorForTesting(1, RECT{0, 0, 1920, 1080}, true);
    MonitorSpec second_ = MakeMonitorForTesting(2, RECT{1920, 0, 3200, 1024}, false);
};

TEST_F(ScreenManagerTest, StartReportsEveryScreen)
{
    win::SetMonitorsForTesting({first_, second_}, 0);
    Start();
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "added");
    EXPECT_EQ(events[0].id, Id(first_));
    EXPECT_EQ(events[1].id, Id(second_));
    std::vector<std::string> added = Messages(ZEL_LOG_LEVEL_INFO, "Screen added: ");
    ASSERT_EQ(added.size(), 2u);
    // The expected work areas are 40 pixels shorter than the screens, 1080 - 40 = 1040 here and
    // 1024 - 40 = 984 for the second, as the test monitors are made that way.
    EXPECT_EQ(added[0], "Screen added: Generic PnP Monitor (" + Id(first_) +
                            ") - position:(0,0), resolution: 1920x1080, work area: (0, 0) 1920 x 1040 DPI: 96 x 96 "
                            "primary: yes rotation: 0");
    EXPECT_EQ(added[1], "Screen added: Generic PnP Monitor (" + Id(second_) +
                            ") - position:(1920,0), resolution: 1280x1024, work area: (1920, 0) 1280 x 984 DPI: 96 x "
                            "96 primary: no rotation: 0");
    // The display of the second screen, as the debug records tell it.
    std::vector<std::string> dumps = Messages(ZEL_LOG_LEVEL_DEBUG, "info.rcMonitor=");
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[1], "info.rcMonitor=(1920, 0), 1280 x 1024\n");
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "screen #1 ").size(), 1u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "devmode.dmDisplayOrientation=0\n").size(), 2u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "devmode.dmDisplayFlags & DM_INTERLACED=non-interlaced\n").size(), 2u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Starting screen manager").size(), 1u);
    // Kept behind the log checks: this call reads the monitors again and may log records of its
    // own, which would upset the exact counts above.
    EXPECT_EQ(ZelScreenManagerUpdateAndCount(&manager_), 2u);
}

TEST_F(ScreenManagerTest, UnpluggingTheSecondReportsOnlyIt)
{
    win::SetMonitorsForTesting({first_, second_}, 0);
    Start();
    TakeEvents();
    Change({first_});
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The manager's callback is told of the removal before the screen's own listener, and the
    // remaining screen produces no event.
    EXPECT_EQ(events[0].kind, "removed");
    EXPECT_EQ(events[0].id, Id(second_));
    EXPECT_EQ(events[1].kind, "listener");
    EXPECT_EQ(events[1].id, Id(second_));
    EXPECT_EQ(events[1].flags, ZEL_SCREEN_REMOVED);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Screen removed: Generic PnP Monitor (" + Id(second_) +
                                               ") - position:(1920,0), resolution: 1280x1024")
                  .size(),
              1u);
}

TEST_F(ScreenManagerTest, TwoScreensGoneAtOnceAreBothReported)
{
    // The two screens that go are neighbours in the list. Removing one while walking the list
    // moves the next into its place, and a walk that skipped it would leave an id out of the
    // result.
    MonitorSpec third = MakeMonitorForTesting(3, RECT{3200, 0, 4480, 1024}, false);
    win::SetMonitorsForTesting({first_, second_, third}, 0);
    Start();
    TakeEvents();
    Change({first_});
    std::vector<std::string> removed;
    for (const Event &e : TakeEvents())
        if (e.kind == "removed")
            removed.push_back(e.id);
    EXPECT_EQ(removed, (std::vector<std::string>{Id(second_), Id(third)}));
    ZelString id;
    ZelStringConstructCStr(&id, Id(first_).c_str(), ZelAllocatorGetDefault());
    // The screen that stayed must still be found after both removals.
    EXPECT_NE(ZelScreenManagerFindScreen(&manager_, &id), nullptr);
    ZelStringDestruct(&id);
}

TEST_F(ScreenManagerTest, ChangesReportTheirFlags)
{
    struct Case
    {
        const char *name;
        std::function<void(MonitorSpec &, MonitorSpec &)> change;
        win::UINT notice;
        // Exact values, so an extra flag fails as well as a missing one. Zero means that the
        // screen must not be reported at all, as the results below start at zero.
        ZelUint32 firstFlags;
        ZelUint32 secondFlags;
    } cases[] = {
        {"rotated by 90",
         [](MonitorSpec &, MonitorSpec &s) {
             s.current.dmDisplayOrientation = win::DMDO_90;
             // A quarter turn also exchanges width and height, 1280 x 1024 becoming 1024 x 1280,
             // so two flags are expected.
             std::swap(s.current.dmPelsWidth, s.current.dmPelsHeight);
         },
         win::WM_DISPLAYCHANGE, 0, 0x40 | 4},
        {"taskbar moved",
         [](MonitorSpec &f, MonitorSpec &) { f.work = RECT{0, 40, 1920, 1080}; }, win::WM_WININICHANGE, 8, 0},
        {"DPI changed",
         [](MonitorSpec &f, MonitorSpec &) { f.dpiX = f.dpiY = 120; }, win::WM_DISPLAYCHANGE, 0x10, 0},
        {"primary swapped",
         [](MonitorSpec &f, MonitorSpec &s) {
             // Both screens move and change roles but keep their sizes: 0 - (-1920) is still 1920
             // wide. The 4 seen in the rotated case is therefore absent here.
             f = MakeMonitorForTesting(1, RECT{-1920, 0, 0, 1080}, false);
             s = MakeMonitorForTesting(2, RECT{0, 0, 1280, 1024}, true);
         },
         win::WM_DISPLAYCHANGE, 0x20 | 2 | 8, 0x20 | 2 | 8},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        win::SetMonitorsForTesting({first_, second_}, 0);
        Start();
        TakeEvents();
        // Copies, so each case starts from the same two monitors and edits only its own.
        MonitorSpec f = first_, s = second_;
        c.change(f, s);
        Change({f, s}, c.notice);
        std::vector<Event> events = TakeEvents();
        ZelUint32 got[2] = {0, 0};
        ZelUint32 heard[2] = {0, 0};
        // Sorts the reports by screen and receiver; the manager's callback and the screen's
        // listener must be given the same flags. An addition or removal fails the case, since a
        // changed screen has to keep its identity.
        for (const Event &e : events)
        {
            int which = e.id == Id(first_) ? 0 : 1;
            if (e.kind == "changed")
                got[which] = e.flags;
            else if (e.kind == "listener")
                heard[which] = e.flags;
            else
                ADD_FAILURE() << e.kind;
        }
        EXPECT_EQ(got[0], c.firstFlags);
        EXPECT_EQ(got[1], c.secondFlags);
        EXPECT_EQ(heard[0], c.firstFlags);
        EXPECT_EQ(heard[1], c.secondFlags);
        ZelScreenManagerStop(&manager_);
        // Each case gets a new manager. Construction does not bring the callbacks back, so they
        // are set again, and the events dropped at the end include the removals reported by the
        // stop. The last round leaves a constructed manager for TearDown.
        ZelScreenManagerDestruct(&manager_);
        ASSERT_NE(ZelScreenManagerConstruct(&manager_, this, ZelAllocatorGetDefault()), nullptr);
        manager_.added = &ScreenManagerTest::OnAdded;
        manager_.removed = &ScreenManagerTest::OnRemoved;
        manager_.changed = &ScreenManagerTest::OnChanged;
        TakeEvents();
    }
    // The primary swap's log text names both states.
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "primary status: secondary -> primary, rotation: 0 -> 0").empty());
}

TEST_F(ScreenManagerTest, MirroredCloneIsListedOnce)
{
    MonitorSpec mirrored = first_;
    // This device is active, so only its mirroring flag can be the reason for leaving it out.
    mirrored.devices.push_back(
        win::DisplayDeviceSpec{"Mirror Driver", "\\\\?\\mirror#1", win::DISPLAY_DEVICE_ACTIVE |
                                                                       win::DISPLAY_DEVICE_MIRRORING_DRIVER});
    // An inactive device is left out too.
    mirrored.devices.push_back(win::DisplayDeviceSpec{"Off", "\\\\?\\off#1", 0});
    win::SetMonitorsForTesting({mirrored}, 0);
    ZelVector_ZelScreen list;
    ZelVector_ZelScreenConstructDefault(&list, ZelAllocatorGetDefault());
    // The manager has not been started: the list is filled directly on this thread, without a
    // window or callbacks.
    ASSERT_TRUE(ZelScreenManagerGetScreens(&manager_, &list));
    ASSERT_EQ(list.end - list.begin, 1);
    EXPECT_STREQ(ZelStringCStr(&list.begin->id), Id(first_).c_str());
    EXPECT_EQ(list.begin->primary, 1);
    ZelVector_ZelScreenDestruct(&list);
}

TEST_F(ScreenManagerTest, UnreadableModesFallBackToTheRegistryOrLeaveTheScreenOut)
{
    MonitorSpec f = first_, s = second_;
    f.failCurrent = true;
    s.failCurrent = true;
    s.failRegistry = true;
    win::SetMonitorsForTesting({f, s}, 0);
    // The first monitor fails once and is then read from the registry; the second fails both times
    // and is left out. That makes two warnings of the first kind, one of the second, and one
    // screen.
    EXPECT_EQ(ZelScreenManagerUpdateAndCount(&manager_), 1u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Failed to get current display settings, looking in registry.").size(),
              2u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Failed to get display settings from registry.").size(), 1u);
    // A monitor whose information cannot be read is left out; an enumeration
    // that finds nothing changes nothing.
    f.failInfo = true;
    win::SetMonitorsForTesting({f}, 0);
    EXPECT_EQ(ZelScreenManagerUpdateAndCount(&manager_), 1u);
    // The one event is the addition from the first update. The later pass that found no monitor
    // reported no removal, and the count stayed at 1.
    EXPECT_TRUE(TakeEvents().size() == 1u);
}

TEST_F(ScreenManagerTest, StopReportsEveryScreenRemovedAndKeepsThem)
{
    win::SetMonitorsForTesting({first_, second_}, 0);
    Start();
    TakeEvents();
    ZelScreenManagerStop(&manager_);
    std::vector<Event> events = TakeEvents();
    // Two events for each of the two screens, the callback's and then the listener's, with the
    // first screen finished before the second begins.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "removed");
    EXPECT_EQ(events[1].kind, "listener");
    EXPECT_EQ(events[1].flags, ZEL_SCREEN_REMOVED);
    EXPECT_EQ(events[2].id, Id(second_));
    ZelString id;
    ZelStringConstructCStr(&id, Id(second_).c_str(), ZelAllocatorGetDefault());
    // Stopping reports the screens as removed but leaves them in the manager's list, where they
    // can still be looked up.
    EXPECT_NE(ZelScreenManagerFindScreen(&manager_, &id), nullptr);
    ZelStringDestruct(&id);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Stopping screen manager").size(), 1u);
    // A second stop (the destruction's) reports nothing again.
    ZelScreenManagerStop(&manager_);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ScreenManagerTest, ManagerWithoutAWindowStops)
{
    win::FailWindowCreationsForTesting(1);
    ASSERT_TRUE(ZelScreenManagerStart(&manager_));
    // The thread must have ended before the stop is called. A stop that still expected a window
    // would poll on the virtual clock, and nothing in this test moves it.
    ASSERT_TRUE(WaitFor([this] { return ZelScreenManagerThreadEnded(&manager_) != ZEL_FALSE; }));
    ZelScreenManagerStop(&manager_);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(ZelScreenManagerGetWindow(&manager_), nullptr);
}

TEST_F(ScreenManagerTest, StopWaitsOnTheClockForAWindowStillComing)
{
    // The stop may come before the manager's thread has made its window; it
    // then polls on the clock, which this thread moves until the stop
    // returns.
    win::SetMonitorsForTesting({first_}, 0);
    // Calls the manager directly, since the fixture's Start would wait for the window and take
    // away the very overlap this test is about.
    ASSERT_TRUE(ZelScreenManagerStart(&manager_));
    std::atomic<bool> stopped{false};
    // The stop can block on the clock, so it runs on its own thread while this one keeps the clock
    // moving.
    std::thread stopper([&] {
        ZelScreenManagerStop(&manager_);
        stopped = true;
    });
    while (!stopped.load())
    {
        // Advancing only wakes the stop's 10 ms poll; once the window is
        // there, the stop goes on without the clock.
        ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
        std::this_thread::yield();
    }
    stopper.join();
    EXPECT_EQ(ZelScreenManagerGetWindow(&manager_), nullptr);
    std::vector<Event> events = TakeEvents();
    // The count is the same whichever side wins the race: the screen is still reported as added
    // before the stop reports it gone.
    ASSERT_EQ(events.size(), 3u);  // added, then removed and its listener
    EXPECT_EQ(events[1].kind, "removed");
}

}  // namespace
