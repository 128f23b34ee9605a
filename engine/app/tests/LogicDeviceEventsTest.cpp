// Device arrivals and removals through the platform's stand-ins, handled on
// the event thread, with the lost-device reports timed on the virtual clock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "LogicDeviceSupport.h"
#include "LogicEventThreadHold.h"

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
    size_t Count(ZelUint32 id) { return out_.Count(id); }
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
    Barrier();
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
    // Sixteen wait for their grace period; the seventeenth loss reported
    // the oldest at once. (Seventeen losses at once fill the event queue, so
    // some records reach it through the device events' poster, which a
    // barrier pushed directly can overtake: the report is waited for.)
    ASSERT_TRUE(devtest::WaitFor([&] { return Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED) >= 1; }));
    Barrier();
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

// The call's devices: a speaker the renderer plays and the capturer's camera
// are taken away by the listener, and their loss gets the second report 3 s
// after the removal. The call is a joined state over a built application
// object.
class LogicDeviceEventsInCall : public LogicDeviceEvents
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDeviceEvents::TearDown();
    }
    // Moves the clock to removal + total, with a look before the last step.
    void ExpectReportAt(ZelTime removal, ZelTime total, ZelUint32 id)
    {
        const size_t before = Count(id);
        ZelTimeVirtualClockAdvance(removal + total - 1 * kMs - ZelTimeGetCurrentMonotonicTime());
        Barrier();
        EXPECT_EQ(Count(id), before) << id;
        ZelTimeVirtualClockAdvance(1 * kMs);
        out_.WaitFor(id, before + 1);
    }
};

TEST_F(LogicDeviceEventsInCall, TheCallsSpeakerLostIsReportedWithItsReplacement)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    ZelAudioPlaybackDevice *desk = nullptr;
    for (ZelUint32 i = 0; i < EngineCount(kSpeaker); ++i) {
        ZelAudioPlaybackDevice *d = ZelAudioPlaybackManagerGetDeviceAt(&Devices()->audioPlaybackManager, i);
        if (strcmp(ZelAudioPlaybackDeviceGetName(d), "Desk Speakers") == 0) desk = d;
    }
    ASSERT_NE(desk, nullptr);
    ZelAppRendererControlAudioPlaybackDevice(&app->renderer, desk, ZEL_FALSE, 0);
    appLogic.callState.store(APP_STATE_JOINED);

    ma::RemoveEndpointForTesting(u"{s1}");
    AudioPoll();
    const ZelTime removal = ZelTimeGetCurrentMonotonicTime();
    Barrier();
    EXPECT_EQ(ZelAppRendererGetAudioPlaybackDevice(&app->renderer), nullptr);
    ExpectReportAt(removal, 500 * kMs, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), (std::vector<ZelUint32>{kSpeaker}));
    ExpectReportAt(removal, 3000 * kMs, SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_TRUE(ReportsDone());
    const auto changed = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    ASSERT_EQ(changed[0].block.size(), 264u);
    EXPECT_EQ(Word(changed[0].block, 0), kSpeaker);
    EXPECT_EQ(Word(changed[0].block, 4), 1u);
    EXPECT_EQ(Text(changed[0].block, 8, 128), "Desk Speakers");
    std::string selected;
    DeviceSelectionManagerGetSelectedDeviceName(kSpeaker, &selected);
    EXPECT_EQ(Text(changed[0].block, 136, 128), selected);
    EXPECT_NE(selected, "Desk Speakers");
    EXPECT_FALSE(selected.empty());
}

TEST_F(LogicDeviceEventsInCall, TheOnlyCameraLostInACallIsReportedWithoutAReplacement)
{
    media::CameraRef cam = media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ASSERT_EQ(SelectCamera(&appLogic), 0u);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(ZelAppCapturerGetVideoCapturer(&app->capturer), nullptr);
    appLogic.callState.store(APP_STATE_JOINED);
    const size_t selects = Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT);

    WaitForCameraDetector();
    media::RemoveCameraForTesting(cam);
    ASSERT_TRUE(StepUntilCameras(0));
    const ZelTime removal = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(WaitLog("Camera removed: Cam"));
    Barrier();
    EXPECT_EQ(ZelAppCapturerGetVideoCapturer(&app->capturer), nullptr);
    EXPECT_FALSE(Devices()->cameraSelected.load());
    ExpectReportAt(removal, 500 * kMs, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
    ExpectReportAt(removal, 3000 * kMs, SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_TRUE(ReportsDone());
    const auto changed = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(Word(changed[0].block, 0), kCamera);
    EXPECT_EQ(Word(changed[0].block, 4), 0u);
    EXPECT_EQ(Text(changed[0].block, 8, 128), "Cam");
    EXPECT_EQ(Text(changed[0].block, 136, 128), "");
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT), selects);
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

// A camera the system takes away and gives back: each is a selection
// change for the host; the camera stays selected, so the host is not asked
// to choose one. In the kiosk method a kiosk camera also gets kiosk reports
// (change 0 both times).
TEST_F(LogicDeviceEvents, ASuspendedCameraAndItsReturnAreSelectionChanges)
{
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    StartEngine();
    SdkDeviceList list;
    list.type = kCamera;
    GetDevicesFromManager(&appLogic, &list, sizeof(list));
    ASSERT_STREQ(list.entries[0].name, "Front");
    ASSERT_TRUE(DeviceSelectionStoreSetting(kCamera, DEVICE_SELECTION_SETTING_KIOSK,
                                            std::string("Front:DevId=") + list.entries[0].id));
    for (const ZelUint32 method : {0u, 1u}) {
        AppConfigurationSetDeviceSelectionMethod(&appConfig, method);
        const size_t changes = Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
        const size_t kiosk = Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE);
        ZelVideoCapturer *camera = ZelVideoCapturerManagerGetDeviceAt(&Devices()->videoCapturerManager, 0);
        ASSERT_NE(camera, nullptr);
        // What the camera back end calls when the system takes the device.
        ASSERT_TRUE(ZelVideoCapturerNotifySuspended(camera));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, changes + 1);
        ASSERT_TRUE(ZelVideoCapturerNotifyUnsuspended(camera));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, changes + 2);
        Barrier();
        EXPECT_EQ(log_->Count("Camera Front: Suspended"), method + 1);
        EXPECT_EQ(log_->Count("Camera Front: Unsuspended"), method + 1);
        const std::vector<ZelUint32> firsts = Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
        EXPECT_EQ(std::vector<ZelUint32>(firsts.begin() + changes, firsts.end()),
                  (std::vector<ZelUint32>{kCamera, kCamera}));
        EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
        const auto reports = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE);
        ASSERT_EQ(reports.size(), kiosk + (method == 1 ? 2 : 0)) << method;
        for (size_t i = kiosk; i < reports.size(); ++i) {
            EXPECT_EQ(Word(reports[i].block, 0), kCamera);
            EXPECT_EQ(Word(reports[i].block, 4), 0u);
            EXPECT_EQ(Text(reports[i].block, 8, 128), "Front");
        }
    }
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
}

// The system's default speaker or microphone changes: the device of that
// type is selected again and the host hears OUT 603 with the type.
TEST_F(LogicDeviceEvents, ASystemDefaultChangeIsReportedWithItsType)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), false);
    ma::SetDefaultEndpointForTesting(ma::eRender, u"{s1}", false);
    ma::SetDefaultEndpointForTesting(ma::eCapture, u"{m1}", false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    const struct
    {
        ma::EDataFlow flow;
        const char16_t *id;
        ZelUint32 type;
        const char *line;
    } cases[] = {{ma::eRender, u"{s2}", kSpeaker, "Sending OS devices changed report for speaker"},
                 {ma::eCapture, u"{m2}", kMicrophone, "Sending OS devices changed report for microphone"}};
    size_t n = 0;
    for (const auto &c : cases) {
        ma::SetDefaultEndpointForTesting(c.flow, c.id, true);
        AudioPoll();
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, ++n);
        EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED).back(), c.type);
        EXPECT_TRUE(WaitLog(c.line));
    }
    Barrier();
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED), 2u);
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
}

// In the kiosk method the kiosk microphone's loss gives one selection
// change after the grace period and a kiosk report with change 1; its
// return after the report gives a selection change and change 0.
TEST_F(LogicDeviceEvents, TheKioskMicrophonesLossAndReturnAreKioskReports)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    SdkDeviceList list;
    list.type = kMicrophone;
    GetDevicesFromManager(&appLogic, &list, sizeof(list));
    const ZelUint32 at = SdkDeviceListFindByName(&list, "Headset Mic");
    ASSERT_LT(at, kNone);
    ASSERT_TRUE(DeviceSelectionStoreSetting(kMicrophone, DEVICE_SELECTION_SETTING_KIOSK,
                                            std::string("Headset Mic:DevId=") + list.entries[at].id));
    AppConfigurationSetDeviceSelectionMethod(&appConfig, 1);

    ma::RemoveEndpointForTesting(u"{m2}");
    AudioPoll();
    Barrier();
    ZelTimeVirtualClockAdvance(3000 * kMs);
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE, 1);
    ASSERT_TRUE(ReportsDone());
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), (std::vector<ZelUint32>{kMicrophone}));

    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), true);
    AudioPoll();
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE, 2);
    Barrier();
    EXPECT_EQ(Firsts(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED),
              (std::vector<ZelUint32>{kMicrophone, kMicrophone}));
    const auto kiosk = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE);
    ASSERT_EQ(kiosk.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(kiosk[i].block.size(), 136u);
        EXPECT_EQ(Word(kiosk[i].block, 0), kMicrophone);
        EXPECT_EQ(Word(kiosk[i].block, 4), i == 0 ? 1u : 0u);
        EXPECT_EQ(Text(kiosk[i].block, 8, 128), "Headset Mic");
    }
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    // The kiosk method never asks the host to choose.
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

// Devices coming and going while the event queue is full: the manager's
// listener does not wait for room under its manager's lock (the manager
// goes on at once), and the records reach the event thread in their order
// once it has room, none refused; they leave the queue's last places to
// the other producers.
TEST_F(LogicDeviceEvents, DeviceChangesWhileTheQueueIsFullArriveInOrderOnceThereIsRoom)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    ASSERT_TRUE(EventThreadHold::Hold());
    const ZelUint32 action = 99;
    while (!ZelQueueIsFull(&appLogic.eventQueue))
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &action, sizeof(action)));

    // Added, then the first one removed and added back, each taken in by the
    // manager's poll with the queue full.
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), true);
    AudioPoll();
    ma::RemoveEndpointForTesting(u"{m1}");
    AudioPoll();
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), true);
    AudioPoll();
    EXPECT_EQ(EngineCount(kMicrophone), 3u);  // "Same as system" and both
    EXPECT_EQ(log_->Count("ZelQueueTryPush() failed, queue probably full, will wait and retry"), 0u);
    EXPECT_EQ(log_->Count("Event queue is nearly full: APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER is queued by the poster"), 1u);

    EventThreadHold::Release();
    AppLogicSetInEventOperation(EventThreadHold::kEvent, nullptr);
    ASSERT_TRUE(WaitLog("Received APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER", 3));
    EXPECT_EQ(log_->Count("ZelQueueTryPush() failed, queue probably full, will wait and retry"), 0u);
    Barrier();
    // Handled in their order: the return is an added-back.
    EXPECT_TRUE(WaitLog("microphone Desk Mic is added back before reporting device lost event"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_ERROR));
    SdkDeviceList list;
    list.type = kMicrophone;
    GetDevicesFromManager(&appLogic, &list, sizeof(list));
    EXPECT_EQ(list.count, 3u);
    EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceList(&list));
    std::lock_guard<std::mutex> hold(Devices()->table.lock);
    EXPECT_EQ(Devices()->table.microphoneCount, 3u);
}

}  // namespace
