// The start's failing steps: each reports one OUT 100 with its code and
// detail, undoes what was done before it in reverse (the logic stopped and
// destroyed, the kicker joined, the host's fault filter current again), leaves
// the library uninitialised, and the next start succeeds. The room system's
// start waits for a usable address and records the remote-control setting.
#include <string.h>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicConnectivity.h"
#include "SarvoClientInternal.h"
#include "win/FaultFilter.h"

namespace {

// Drives the client's start through a table of failures and a small room-system matrix, then
// checks the OUT events, API state, log text and current fault filter. This function plays the
// host's filter. Each failure row chooses an interface source and perhaps a step to fail, starts,
// then clears both and starts again to show nothing was left behind. Those choices outlive a
// single start, so the fixture resets them in its tear-down.
long ContinueSearchFilter(win::FaultPointers *) { return win::kFaultContinueSearch; }

// One usable adapter (real physical address, up, IPv4), or none at all.
struct Interfaces
{
    static ZelBool Usable(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator)
    {
        ZelSocketAddress address;
        if (!ZelSocketAddressConstructFromCStr("10.1.2.3:0", &address)) return ZEL_FALSE;
        const ZelUint8 physical[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        ZelNetworkInterface record;
        if (ZelNetworkInterfaceConstruct(&record, "eth0", ZEL_TRUE, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET, &address,
                                         physical, sizeof(physical), allocator) == nullptr)
            return ZEL_FALSE;
        ZelVectorPushBack(ZelNetworkInterface)(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
        return ZEL_TRUE;
    }
    // Succeeds with an empty list, so the engine meets a machine without adapters and not a failed
    // query.
    static ZelBool None(ZelVector_ZelNetworkInterface *, ZelAllocator *) { return ZEL_TRUE; }
};

struct StartFailure
{
    const char *logged;  // the failing step's own line, if it has one
    // Also the selector handed to SarvoClientFailStartStepForTest when the row is injected.
    ZelUint32 code;
    ZelUint32 detail;
    bool roomSystem;
    bool helperPort;
    bool injected;  // the step's call made to fail; else a real failure
};

// Code 10 appears twice because a room system has a running kicker to undo by then and a plain
// start has not. Code 89 needs no injection: the empty interface list makes the address wait run
// out.
const StartFailure kFailures[] = {
    {"AppStringsConstruct() returned error!", 14, 24, false, false, true},
    {"ZelProcessorHasSse2() returned FALSE!", 15, 26, false, false, true},
    {"CheckIPAddress() returned error!", 89, 0, true, false, false},
    {nullptr, 4, 13, true, false, true},  // the kicker's thread calls log their own lines
    {"AppLogicConstruct() returned error!", 10, 14, true, false, true},  // after the kicker started
    {"AppLogicConstruct() returned error!", 10, 14, false, false, true},
    {"AppLogicStart() returned error!", 11, 15, false, false, true},
    {"AppHelperServerConstruct() returned error!", 12, 16, false, true, true},
    {"AppHelperServerStart() returned error!", 13, 17, false, true, true},
};

class ApiStartSteps : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // The call returns the filter it replaces, so one line installs the host's filter and
        // keeps the earlier one for the tear-down.
        previousFilter_ = win::SetUnhandledFaultFilter(ContinueSearchFilter);
    }
    void TearDown() override
    {
        {
            ClockPump pump;  // a room system's kicker sleeps on the clock
            // Stopped here because the base tear-down has no pump of its own. The scope joins the
            // pump before the base uninstalls the virtual clock.
            SarvoClientStop();
        }
        SarvoClientFailStartStepForTest(0);
        AppLogicSetInterfaceSourceForTest(nullptr);
        win::SetUnhandledFaultFilter(previousFilter_);
        EngineFolders::TearDown();
    }
    ZelBool StartWith(OutRecorder *out, bool roomSystem, bool helperPort)
    {
        SarvoClientProfile profile = {};
        profile.helperPort = helperPort ? 1 : 0;
        // Destroyed only after the call in the return statement has finished, so the clock moves
        // for the whole start.
        ClockPump pump;  // the failure's pause, the address wait, the kicker
        return SarvoClientStart(&OutRecorder::Callback, out, &logParams_, nullptr, nullptr, nullptr, &profile,
                                roomSystem ? ZEL_TRUE : ZEL_FALSE);
    }
    win::UnhandledFaultFilter previousFilter_ = nullptr;
};

TEST_F(ApiStartSteps, EachFailureReportsItsCodesAndUndoesWhatWasDone)
{
    for (const StartFailure &row : kFailures) {
        SCOPED_TRACE("code " + std::to_string(row.code) + " room system " + std::to_string(row.roomSystem));
        // The row expects exactly one log file, so those of the previous row's two starts have to
        // go first.
        for (const auto &file : LogFiles()) std::filesystem::remove(file);
        AppLogicSetInterfaceSourceForTest(row.code == 89 ? &Interfaces::None : &Interfaces::Usable);
        SarvoClientFailStartStepForTest(row.injected ? row.code : 0);
        OutRecorder out;
        EXPECT_FALSE(StartWith(&out, row.roomSystem, row.helperPort));

        // A fatal check inside this helper leaves only the helper; the checks below still run for
        // the row.
        ExpectStartFailureReport(out.Events(), row.code, row.detail);
        EXPECT_EQ(SARVO_CLIENT_STATE_UNINITIALIZED, SarvoClientGetApiState());
        EXPECT_FALSE(AppLogicIsRunning(&appLogic));
        // Setting the same filter again is how the current one is read: the returned value is what
        // the failed start left in place.
        EXPECT_EQ(&ContinueSearchFilter, win::SetUnhandledFaultFilter(ContinueSearchFilter)) << "the host's filter is current again";

        const auto files = LogFiles();
        ASSERT_EQ(1u, files.size());
        const std::string text = Read(files[0]);
        if (row.logged != nullptr) { EXPECT_NE(std::string::npos, text.find(row.logged)); }
        EXPECT_EQ(std::string::npos, text.find("Client started"));
        EXPECT_NE(std::string::npos, text.find("### END ###")) << "the library was uninitialised";
        // The logged number lies between 14 and 0 and is padded to two places, hence the two
        // blanks before 0.
        if (row.code == 89) {
            EXPECT_NE(std::string::npos, text.find("Waiting for IP address 14"));
            EXPECT_NE(std::string::npos, text.find("Waiting for IP address  0"));
            EXPECT_EQ(std::string::npos, text.find("Waiting for IP address 15"));
        }

        // Both settings must be cleared before the retry, or an injected row would fail at the
        // same step and the code 89 row would again find no address.
        SarvoClientFailStartStepForTest(0);
        AppLogicSetInterfaceSourceForTest(&Interfaces::Usable);
        OutRecorder again;
        // The retry never asks for the helper port, even in the rows that failed in the helper
        // server.
        ASSERT_TRUE(StartWith(&again, row.roomSystem, false));
        EXPECT_EQ(1u, again.Count(200));
        EXPECT_EQ(0u, again.Count(100));
        {
            ClockPump pump;
            ASSERT_TRUE(SarvoClientStop());
        }
        // Takes the library back to uninitialised, so the next row's start runs every step again
        // and opens its own log.
        SarvoClientUninitialize();
    }
}

TEST_F(ApiStartSteps, RoomSystemWaitsForAnAddressAndRecordsTheRemoteControlSetting)
{
    struct Row
    {
        bool roomSystem;
        ZelUint32 setting;
        ZelUint8 recorded;
    };
    // The setting is recorded only when both sides hold: a plain client with setting 1 still
    // records 0.
    const Row rows[] = {{true, 1, 1}, {true, 0, 0}, {false, 1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.roomSystem) + " " + std::to_string(row.setting));
        AppLogicSetInterfaceSourceForTest(&Interfaces::Usable);
        OutRecorder first;
        // A plain start comes first so that the setting can be written through a running engine;
        // the second start must then find it after the library was uninitialised in between.
        ASSERT_TRUE(StartWith(&first, false, false));
        ASSERT_TRUE(AppConfigurationSetValue_("EnableRemoteControlInterface", APP_CONFIG_TYPE_UNSIGNED, &row.setting,
                                              ZelAllocatorGetDefault()));
        ASSERT_TRUE(SarvoClientStop());
        SarvoClientUninitialize();
        // Leaves only the second start's log for the search at the end of the row.
        for (const auto &file : LogFiles()) std::filesystem::remove(file);

        OutRecorder out;
        ASSERT_TRUE(StartWith(&out, row.roomSystem, false));
        EXPECT_EQ(row.recorded, appLogic.remoteControlInterface);
        EXPECT_EQ(row.roomSystem ? 1 : 0, appLogic.roomSystem);
        {
            ClockPump pump;
            ASSERT_TRUE(SarvoClientStop());
        }
        SarvoClientUninitialize();
        const auto files = LogFiles();
        // With no files the loop below would pass without checking anything.
        ASSERT_FALSE(files.empty());
        for (const auto &file : files)
            EXPECT_EQ(std::string::npos, Read(file).find("Waiting for IP address")) << "an address at once";
    }
}

}  // namespace
