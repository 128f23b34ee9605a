// The logic's construction and start as the engine's start runs them: the
// device managers must start and the two protocol clients are made by the
// start itself, before any sign-in. Each failure is the start's failure
// with its code and detail, leaves nothing allocated, and the next start
// succeeds.
#include <filesystem>
#include <string>

#include "ApiTestSupport.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelCoreTestSupport.h"
#include "ZelDevices.h"

namespace {

struct Failure
{
    const char *name;
    ZelUint32 devices;    // ZEL_DEVICES_*_MANAGER whose start fails, or 0
    ZelUint32 startCall;  // APP_LOGIC_START_CALL_*, or 0
    const char *logged;   // the failing call's line
    const char *reported; // the engine start's line
    ZelUint32 code;
    ZelUint32 detail;
};

const Failure kFailures[] = {
    {"video capturer manager", ZEL_DEVICES_VIDEO_CAPTURER_MANAGER, 0,
     "ZelVideoCapturerManagerStart() returned error!", "AppLogicConstruct() returned error!", 10, 14},
    {"audio capturer manager", ZEL_DEVICES_AUDIO_CAPTURER_MANAGER, 0,
     "ZelAudioCapturerManagerStart() returned error!", "AppLogicConstruct() returned error!", 10, 14},
    {"audio playback manager", ZEL_DEVICES_AUDIO_PLAYBACK_MANAGER, 0,
     "ZelAudioPlaybackManagerStart() returned error!", "AppLogicConstruct() returned error!", 10, 14},
    {"manager client", 0, APP_LOGIC_START_CALL_EPMP_CREATE, "AppEpmpClientCreate() returned error!",
     "AppLogicStart() returned error!", 11, 15},
    {"application-control client", 0, APP_LOGIC_START_CALL_YCAP_CREATE, "AppYcapClientCreate() returned error!",
     "AppLogicStart() returned error!", 11, 15},
    {"application-control start", 0, APP_LOGIC_START_CALL_YCAP_START, "AppYcapClientStart() returned error!",
     "AppLogicStart() returned error!", 11, 15},
};

class LogicConstructStart : public EngineFolders
{
  protected:
    void SetUp() override
    {
        SarvoClientSetAllocatorForTest(counting_.get());
        EngineFolders::SetUp();
    }
    void TearDown() override
    {
        ZelDevicesFailManagerStartForTesting(0);
        AppLogicFailStartCallForTest(0);
        EngineFolders::TearDown();
        SarvoClientSetAllocatorForTest(nullptr);
    }
    ZelBool PumpedStart(OutRecorder *out)
    {
        ClockPump pump;  // a failed start pauses before it returns
        return Start(out);
    }
    zeltest::CountingAllocator counting_;
};

TEST_F(LogicConstructStart, EachFailureIsTheStartsWithItsCodesAndLeavesNothing)
{
    for (const Failure &row : kFailures) {
        SCOPED_TRACE(row.name);
        ZelDevicesFailManagerStartForTesting(row.devices);
        AppLogicFailStartCallForTest(row.startCall);
        for (const auto &file : LogFiles()) std::filesystem::remove(file);
        OutRecorder out;
        EXPECT_FALSE(PumpedStart(&out));
        const auto files = LogFiles();
        ASSERT_EQ(1u, files.size());
        const std::string text = Read(files[0]);
        EXPECT_NE(std::string::npos, text.find(row.logged));
        EXPECT_NE(std::string::npos, text.find(row.reported));
        ExpectStartFailureReport(out.Events(), row.code, row.detail);
        EXPECT_EQ(SARVO_CLIENT_STATE_UNINITIALIZED, SarvoClientGetApiState());
        EXPECT_FALSE(AppLogicIsRunning(&appLogic));
        EXPECT_EQ(nullptr, AppLogicGetManagerEndpoint()) << "no manager client is left";
        EXPECT_EQ(0, counting_.outstandingBlocks()) << "every earlier step was undone";
        EXPECT_EQ(0, counting_.outstandingBytes());

        ZelDevicesFailManagerStartForTesting(0);
        AppLogicFailStartCallForTest(0);
        OutRecorder again;
        ASSERT_TRUE(PumpedStart(&again));
        EXPECT_EQ(1u, again.Count(200));
        EXPECT_EQ(0u, again.Count(100));
        ASSERT_TRUE(SarvoClientStop());
        SarvoClientUninitialize();
        EXPECT_EQ(0, counting_.outstandingBlocks());
    }
}

// The manager client and the application-control client exist from the
// start on, before any sign-in, and go with the stop.
TEST_F(LogicConstructStart, ProtocolClientsAreMadeByTheStartAndEndWithTheStop)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    EXPECT_NE(nullptr, AppLogicGetManagerEndpoint()) << "before any sign-in";
    const std::string message = "<unparsed/>";
    EXPECT_TRUE(AppLogicYcapReceive(message.data(), static_cast<ZelUint32>(message.size()), &appLogic))
        << "the manager's application messages have a client to go to";

    ASSERT_TRUE(SarvoClientStop());
    EXPECT_EQ(nullptr, AppLogicGetManagerEndpoint());
    EXPECT_FALSE(AppLogicYcapReceive(message.data(), static_cast<ZelUint32>(message.size()), &appLogic));
    SarvoClientUninitialize();
    EXPECT_EQ(0, counting_.outstandingBlocks());
    EXPECT_EQ(0, counting_.outstandingBytes());
    const auto files = LogFiles();
    ASSERT_EQ(1u, files.size());
    const std::string text = Read(files[0]);
    const size_t made = text.find("EPMP client construct with EP ID = 0123456789ABCDEF");
    EXPECT_NE(std::string::npos, made);
    EXPECT_LT(made, text.find("Client start Completed")) << "the start made it";
}

}  // namespace
