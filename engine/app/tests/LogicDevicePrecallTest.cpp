// The pre-call device tests through the host's IN events and their OUT 2830
// reports, and the start-up rewrite of a device list stored in the old
// format.
#include <algorithm>

#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

struct Status
{
    ZelUint32 device, action, result;
    bool operator==(const Status &o) const { return device == o.device && action == o.action && result == o.result; }
};

void PrintTo(const Status &s, std::ostream *os) { *os << "(" << s.device << ", " << s.action << ", " << s.result << ")"; }

class LogicDevicePrecall : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    // Sends the IN event and returns the report it caused.
    Status Send(ZelUint32 id, const void *block, ZelUint32 size)
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        EXPECT_TRUE(SarvoClientSendEvent(id, block, size));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
        const OutEvent e = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS)[before];
        return {Word(e.block, 0), Word(e.block, 4), Word(e.block, 8)};
    }
    Status Action(ZelUint32 id, ZelUint32 action) { return Send(id, &action, sizeof(action)); }
    Status SpeakerStart(const void *image) { return Send(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &image, sizeof(image)); }
};

TEST_F(LogicDevicePrecall, CameraTest)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
    StartEngine();
    const ZelUint32 camera = SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA;
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 2}));
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 1}));
    EXPECT_TRUE(AppLogicCameraTestRunning());
    EXPECT_NE(AppLogicGetApp(&appLogic), nullptr);
    // A second start restarts the test.
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 1}));
    EXPECT_TRUE(WaitLog("Request to test camera when camera test is already ongoing. Restarting the current test"));
    EXPECT_EQ(Action(camera, 7), (Status{3, 7, 2}));
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 1}));
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 2}));

    // In a call the test does not start, and the call is left alone.
    appLogic.callState.store(APP_STATE_JOINED);
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 2}));
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_EQ(appLogic.callState.load(), static_cast<ZelUint32>(APP_STATE_JOINED));
}

TEST_F(LogicDevicePrecall, MicrophoneTest)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    const ZelUint32 microphone = SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE;
    EXPECT_EQ(Action(microphone, 7), (Status{2, 7, 2}));
    EXPECT_EQ(Action(microphone, 2), (Status{2, 2, 2}));
    EXPECT_EQ(Action(microphone, 1), (Status{2, 1, 1}));
    EXPECT_TRUE(AppLogicMicrophoneTestRunning());
    EXPECT_EQ(Action(microphone, 1), (Status{2, 1, 1}));
    EXPECT_EQ(Action(microphone, 2), (Status{2, 2, 1}));
    EXPECT_FALSE(AppLogicMicrophoneTestRunning());
}

TEST_F(LogicDevicePrecall, SpeakerTest)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    std::vector<unsigned char> image = WaveImage();
    EXPECT_EQ(SpeakerStart(image.data()), (Status{1, 1, 1}));
    EXPECT_TRUE(AppLogicSpeakerTestRunning());
    // The host may change its image at once: the test plays its own copy.
    std::fill(image.begin(), image.end(), 0);
    ZelTimeVirtualClockAdvance(200 * kMs);
    // A second start stops the test.
    EXPECT_EQ(SpeakerStart(image.data()), (Status{1, 1, 2}));
    EXPECT_FALSE(AppLogicSpeakerTestRunning());
    // The end report names the host's image: the engine is done with it.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 1);
    const OutEvent done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE)[0];
    ASSERT_EQ(done.block.size(), sizeof(void *));
    const void *named = nullptr;
    memcpy(&named, done.block.data(), sizeof(named));
    EXPECT_EQ(named, image.data());
    EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicSoundBusy(); }));
    EXPECT_TRUE(WaitLog("Speaker test stopped"));
    // A third runs.
    image = WaveImage();
    EXPECT_EQ(SpeakerStart(image.data()), (Status{1, 1, 1}));
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 2);
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 2}));
    // No image: refused.
    EXPECT_EQ(SpeakerStart(nullptr), (Status{1, 1, 2}));
}

// The speaker the speaker test plays is unplugged: its manager's removal
// waits until the sound has let go of it, the sound ends and the host gets
// its image back; nothing plays on the freed device.
TEST_F(LogicDevicePrecall, TheSpeakerTestsSpeakerUnpluggedEndsItsSound)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    Barrier();
    const ZelUint32 headset = DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, "Headset");
    ASSERT_LT(headset, kNone);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, headset, ZEL_FALSE));
    std::vector<unsigned char> image = WaveImage();
    EXPECT_EQ(SpeakerStart(image.data()), (Status{1, 1, 1}));
    ASSERT_TRUE(WaitLog("Using Headset to play sound until it is stopped"));
    // The sound plays on: frames go to the device as the clock moves.
    ZelTimeVirtualClockAdvance(100 * kMs);
    Barrier();
    EXPECT_TRUE(AppLogicSoundBusy());
    EXPECT_EQ(log_->Count("Audio player is disconnected while playing Callingtone."), 0u);

    ma::RemoveEndpointForTesting(u"{s2}");
    AudioPoll();
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 1);
    EXPECT_TRUE(WaitLog("Speaker test's speaker Headset is removed: stopping its sound"));
    EXPECT_TRUE(WaitLog("Stopped Headset after playing sound in idle state"));
    // The sound let go of the speaker before its manager freed it.
    const std::vector<std::string> lines = log_->Lines();
    const auto stopped = std::find(lines.begin(), lines.end(), "Stopped Headset after playing sound in idle state");
    const auto freed = std::find(lines.begin(), lines.end(), "Audio Playback Device removed: Headset ({s2})");
    EXPECT_LT(stopped - lines.begin(), freed - lines.begin());
    EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicSoundBusy(); }));
    // The clock moves on: a sound still playing would play on the freed
    // device.
    ZelTimeVirtualClockAdvance(200 * kMs);
    Barrier();
    EXPECT_EQ(EngineCount(kSpeaker), 2u);  // "Same as system" and the desk speakers
    // A new test plays on what is left.
    image = WaveImage();
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    EXPECT_EQ(SpeakerStart(image.data()), (Status{1, 1, 1}));
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 2);
}

TEST_F(LogicDevicePrecall, AnOldFormatListIsRewrittenOnceAtStart)
{
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    StartEngine();
    ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
    ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "Front"));
    ZelBool oldFormat = ZEL_FALSE;
    ASSERT_TRUE(IsCurrentDeviceListInOldFormat(kCamera, &appLogic, &oldFormat));
    EXPECT_TRUE(oldFormat);
    for (int run = 0; run < 2; ++run) {
        {
            ClockPump pump;
            SarvoClientStop();
        }
        StartEngine();
        std::vector<std::string> stored;
        ASSERT_TRUE(DeviceSelectionGetStoredDevices(kCamera, &stored));
        ASSERT_EQ(stored.size(), 1u);
        DeviceDetail detail;
        EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(stored[0].c_str(), &detail)) << stored[0];
        EXPECT_EQ(detail.name, "Front");
        ASSERT_TRUE(IsCurrentDeviceListInOldFormat(kCamera, &appLogic, &oldFormat));
        EXPECT_FALSE(oldFormat) << run;
    }
}

}  // namespace
