// The logic's screen table over the window model's virtual screen, and the
// end of a screen share whose screen is removed in a joined call.
#include "AppLogicScreens.h"
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

std::vector<win::MonitorSpec> Monitors(int count)
{
    std::vector<win::MonitorSpec> monitors;
    for (int i = 0; i < count; ++i)
        monitors.push_back(win::MakeMonitorForTesting(i + 1, win::RECT{i * 1000, 0, i * 1000 + 800, 600}, i == 0));
    return monitors;
}

class LogicScreens : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    static std::vector<LocalScreen> Table()
    {
        std::vector<LocalScreen> screens(APP_LOGIC_MAX_SCREENS + 1);
        screens.resize(AppLogicCopyLocalScreens(&appLogic, screens.data(), APP_LOGIC_MAX_SCREENS + 1));
        return screens;
    }
    static bool TableHolds(size_t count)
    {
        return devtest::WaitFor([count] { return Table().size() == count; });
    }
    // Sends the change and waits until the screen manager took it. The
    // manager's thread publishes its window some time after the engine's
    // start: the change goes out once the window is there to hear it.
    static void Change(const std::vector<win::MonitorSpec> &monitors)
    {
        void *window = nullptr;
        ASSERT_TRUE(devtest::WaitFor([&window] {
            window = ZelScreenManagerGetWindow(AppLogicGetScreenManager(&appLogic));
            return window != nullptr;
        }));
        win::SetMonitorsForTesting(monitors, win::WM_DISPLAYCHANGE);
        win::SendMessageA(static_cast<win::HWND>(window), win::WM_NULL, 0, 0);
    }
};

TEST_F(LogicScreens, TheTableHoldsTheFirstSixteenScreens)
{
    win::SetMonitorsForTesting(Monitors(17), 0);
    StartEngine();
    const std::vector<LocalScreen> table = Table();
    ASSERT_EQ(table.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(table[i].x, i * 1000) << i;
        EXPECT_EQ(table[i].width, 800) << i;
        EXPECT_EQ(table[i].height, 600) << i;
    }
    EXPECT_EQ(table[0].primary, 1);
    EXPECT_EQ(table[1].primary, 0);
    EXPECT_EQ(table[0].workHeight, 560);
    EXPECT_EQ(table[0].dpiX, 96u);
    EXPECT_STRNE(table[0].id, table[1].id);
}

TEST_F(LogicScreens, RemovingAnotherScreenOnlyRefreshesTheTable)
{
    win::SetMonitorsForTesting(Monitors(3), 0);
    StartEngine();
    ASSERT_EQ(Table().size(), 3u);
    AppLogicSetSharedScreen(&appLogic, Table()[0].id);
    appLogic.callState.store(APP_STATE_JOINED);
    Change(Monitors(2));
    ASSERT_TRUE(TableHolds(2));
    Barrier();
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED));
}

TEST_F(LogicScreens, RemovingTheSharedScreenInAJoinedCallStopsTheShare)
{
    win::SetMonitorsForTesting(Monitors(2), 0);
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    ZelScreenManager *manager = AppLogicGetScreenManager(&appLogic);
    ZelVector_ZelScreen screens;
    ZelVector_ZelScreenConstructDefault(&screens, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelScreenManagerGetScreens(manager, &screens));
    ASSERT_EQ(ZelVector_ZelScreenSize(&screens), 2u);
    ZelScreen *second = ZelVector_ZelScreenAt(&screens, 1);
    ASSERT_TRUE(ZelAppCapturerStartScreenShare(&app->capturer, nullptr, second));
    AppLogicSetSharedScreen(&appLogic, ZelStringCStr(&second->id));
    AppLogicGetAppState(&appLogic)->screenShare = 1;
    appLogic.callState.store(APP_STATE_JOINED);

    Change(Monitors(1));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, 1);
    ASSERT_TRUE(TableHolds(1));
    EXPECT_TRUE(WaitLog("Screen being shared is disconnected - stop sharing"));
    EXPECT_EQ(AppLogicGetAppState(&appLogic)->screenShare, 0);
    // The capturer takes a new screen share: the old one stopped.
    EXPECT_TRUE(ZelAppCapturerStartScreenShare(&app->capturer, nullptr, ZelVector_ZelScreenAt(&screens, 0)));
    ZelAppCapturerStopScreenShare(&app->capturer);
    ZelVector_ZelScreenDestruct(&screens);
    EXPECT_EQ(out_.Count(SARVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED), 1u);
}

}  // namespace
