// Device arrivals and removals through the platform's stand-ins, handled on
// the event thread, with the lost-device reports timed on the virtual clock.
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

class LogicDeviceEvents : public LogicDevicesTest
{
  protected:
    // Waits until every report thread has been joined.
    static bool ReportsDone()
    {
        return devtest::WaitFor([] { return AppLogicDeviceReportThreadCount() == 0; });
    }
    size_t Count(ZelUint32 id) { return out_.WithId(id).size(); }
};

TEST_F(LogicDeviceEvents, AMicrophoneBackWithinTheGracePeriodIsNotReported)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));

    ma::RemoveEndpointForTesting(u"{m2}");
    AudioPoll();
    Barrier();
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 1u);
    ZelTimeVirtualClockAdvance(300 * kMs);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), true);
    AudioPoll();
    Barrier();
    ZelTimeVirtualClockAdvance(300 * kMs);
    ASSERT_TRUE(ReportsDone());
    Barrier();
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_TRUE(WaitLog("microphone Headset Mic is added back before reporting device lost event"));
    EXPECT_EQ(log_->Count("Microphone removed: Headset Mic"), 1u);
}

TEST_F(LogicDeviceEvents, ALostMicrophoneIsReportedAfterTheGracePeriodAndItsReturnAtOnce)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));

    ma::RemoveEndpointForTesting(u"{m2}");
    AudioPoll();
    Barrier();
    ZelTimeVirtualClockAdvance(499 * kMs);
    Barrier();
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    ZelTimeVirtualClockAdvance(1 * kMs);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 1);
    ASSERT_TRUE(ReportsDone());
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), (std::vector<ZelUint32>{kMicrophone}));
    // Not used by a call: no second report.
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);

    // Back after its report: reported at once.
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), true);
    AudioPoll();
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 2);
    EXPECT_TRUE(WaitLog("microphone Headset Mic is added back after reporting device lost event"));
    std::lock_guard<std::mutex> hold(Devices()->table.lock);
    EXPECT_EQ(Devices()->table.microphoneCount, 3u);
}

TEST_F(LogicDeviceEvents, SeventeenCamerasLostAtOnceAreAllReported)
{
    std::vector<media::CameraRef> cameras;
    for (int i = 0; i < 17; ++i) {
        const std::string n = std::to_string(i);
        cameras.push_back(media::AddCameraForTesting(
            Camera(u"Cam " + std::u16string(n.begin(), n.end()), u"usb#" + std::u16string(n.begin(), n.end())),
            false));
    }
    StartEngine();
    ASSERT_EQ(EngineCount(kCamera), 17u);
    WaitForCameraDetector();
    for (size_t i = 0; i < cameras.size(); ++i) media::RemoveCameraForTesting(cameras[i], i + 1 == cameras.size());
    ASSERT_TRUE(StepUntilCameras(0));
    ASSERT_TRUE(WaitLog("Camera removed: Cam 16"));
    Barrier();
    // Sixteen wait for their grace period; the seventeenth loss reported
    // the oldest at once.
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 1u);
    ZelTimeVirtualClockAdvance(500 * kMs);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 17);
    ASSERT_TRUE(ReportsDone());
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), std::vector<ZelUint32>(17, kCamera));
    std::lock_guard<std::mutex> hold(Devices()->table.lock);
    EXPECT_EQ(Devices()->table.cameraCount, 0u);
}

TEST_F(LogicDeviceEvents, AKioskCameraLossIsReportedAsSuch)
{
    media::CameraRef front = media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    StartEngine();
    SdkDeviceList list;
    list.type = kCamera;
    GetDevicesFromManager(&appLogic, &list, sizeof(list));
    ASSERT_STREQ(list.entries[0].name, "Front");
    ASSERT_TRUE(DeviceSelectionStoreSetting(kCamera, DEVICE_SELECTION_SETTING_KIOSK,
                                            std::string("Front:DevId=") + list.entries[0].id));
    AppConfigurationSetDeviceSelectionMethod(&appConfig, 1);

    WaitForCameraDetector();
    media::RemoveCameraForTesting(front);
    ASSERT_TRUE(StepUntilCameras(1));
    ASSERT_TRUE(WaitLog("Camera removed: Front"));
    Barrier();
    ZelTimeVirtualClockAdvance(3000 * kMs);
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE, 1);
    ASSERT_TRUE(ReportsDone());
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), (std::vector<ZelUint32>{kCamera}));
    const auto kiosk = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE);
    ASSERT_EQ(kiosk.size(), 1u);
    ASSERT_EQ(kiosk[0].block.size(), 136u);
    EXPECT_EQ(Word(kiosk[0].block, 0), kCamera);
    EXPECT_EQ(Word(kiosk[0].block, 4), 1u);
    EXPECT_EQ(Text(kiosk[0].block, 8, 128), "Front");
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

TEST_F(LogicDeviceEvents, ReportThreadsEndWithTheEngine)
{
    media::CameraRef front = media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    StartEngine();
    // A grace period the stop's clock cannot reach.
    appConfig.unsignedValues[APP_CONFIG_LostDeviceReportTimer].store(600000);
    WaitForCameraDetector();
    media::RemoveCameraForTesting(front);
    ASSERT_TRUE(StepUntilCameras(0));
    ASSERT_TRUE(WaitLog("Camera removed: Front"));
    Barrier();
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 1u);
    // The stop joins the waiting thread and frees its record; nothing is
    // reported.
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 0u);
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
}

}  // namespace
