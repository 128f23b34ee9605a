// The host's commands on the framework object and its devices, through the
// engine test host over the platform's device stand-ins: the framework start
// thread, the freeze of the local video image, the restart of the speakers'
// device manager and the audio debug window.
#include "AppLogicFrameworkCommands.h"
#include "AppLogicJoin.h"
#include "LogicDeviceSupport.h"
#include "capturer/ZelAppCapturer.h"

namespace {

using namespace logicdevicetest;

const char kStartFwEnded[] = "Received APP_INTERNALEVENT_STARTFWTHREADEND";

class LogicFrameworkCommands : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    static void StartFramework()
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    }
    static ZelUint8 Frozen()
    {
        const ZelAppCapturerCamera *camera = AppLogicGetApp(&appLogic)->capturer.cameraRecord;
        return camera != nullptr ? camera->freeze : 0xFF;
    }
    static ZelAudioPlaybackDevice *SpeakerNamed(const char *name)
    {
        for (ZelUint32 i = 0; i < EngineCount(kSpeaker); ++i) {
            ZelAudioPlaybackDevice *d = ZelAudioPlaybackManagerGetDeviceAt(&Devices()->audioPlaybackManager, i);
            if (strcmp(ZelAudioPlaybackDeviceGetName(d), name) == 0) return d;
        }
        return nullptr;
    }
    // Private request 301800 with a guarded block; the outer request's result.
    static ZelUint32 ShowAudioDebugWindow(std::vector<unsigned char> *block)
    {
        SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, block->data(),
                                          static_cast<ZelUint32>(block->size()), 0};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }
};

TEST_F(LogicFrameworkCommands, TheStartThreadBuildsTheObjectEachTimeItIsAsked)
{
    StartEngine();
    ASSERT_EQ(AppLogicGetApp(&appLogic), nullptr);
    StartFramework();
    ASSERT_TRUE(WaitLog(kStartFwEnded));
    EXPECT_NE(AppLogicGetApp(&appLogic), nullptr);
    // The ended thread was joined: a second start runs again.
    StartFramework();
    ASSERT_TRUE(WaitLog(kStartFwEnded, 2));
    EXPECT_NE(AppLogicGetApp(&appLogic), nullptr);
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED)) << "not a room system";
}

// A call in progress, and a join whose thread still runs in whatever state
// the call is, keep the object the start would otherwise rebuild.
TEST_F(LogicFrameworkCommands, ACallKeepsItsObject)
{
    const struct {
        const char *name;
        ZelUint32 state;
        bool joinRunning;
        std::string line;
    } cases[] = {
        {"joined", APP_STATE_JOINED, false,
         std::string("StartFramework: in state ") + AppLogicStateName(APP_STATE_JOINED) + " the framework object is kept"},
        {"a join's thread in the idle state", APP_STATE_IDLE, true,
         "StartFramework: while a join runs the framework object is kept"},
    };
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    int ended = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appLogic.callState.store(c.state);
        AppLogicGetJoinState(&appLogic)->joinRunning.store(c.joinRunning ? 1 : 0);
        StartFramework();
        ASSERT_TRUE(WaitLog(kStartFwEnded, ++ended));
        // No thread of its own to join at the stop.
        AppLogicGetJoinState(&appLogic)->joinRunning.store(0);
        EXPECT_EQ(AppLogicGetApp(&appLogic), app);
        EXPECT_EQ(1u, log_->Count(c.line));
    }
}

TEST_F(LogicFrameworkCommands, ARoomSystemIsToldTheFrameworkStarted)
{
    ASSERT_TRUE(
        SarvoClientStart(&OutRecorder::Callback, &out_, &logParams_, nullptr, nullptr, nullptr, nullptr, ZEL_TRUE));
    StartFramework();
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, 1);
    const std::vector<OutEvent> started = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED);
    ASSERT_EQ(1u, started.size());
    EXPECT_FALSE(started[0].hadBlock);
    EXPECT_NE(AppLogicGetApp(&appLogic), nullptr);
}

// The stop waits for a start thread whose end it will never handle.
TEST_F(LogicFrameworkCommands, TheStopWaitsForARunningStartThread)
{
    StartEngine();
    StartFramework();
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(AppLogicGetApp(&appLogic), nullptr);
}

TEST_F(LogicFrameworkCommands, TheImageFreezesOnlyInAJoinedCall)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ASSERT_EQ(SelectCamera(&appLogic), 0u);
    ASSERT_EQ(Frozen(), 0u);
    const struct
    {
        ZelUint32 state;
        ZelUint8 flag;
        ZelUint32 size;
        ZelUint8 frozen;
    } cases[] = {
        {APP_STATE_JOINED, 1, 1, 1},  {APP_STATE_JOINED, 0, 1, 0}, {APP_STATE_JOINED, 7, 1, 1},
        {APP_STATE_JOINED, 0, 0, 1}, // no block: nothing to read
        {APP_STATE_JOINING, 0, 1, 1}, {APP_STATE_JOINED, 0, 4, 0}, {APP_STATE_IDLE, 1, 1, 0},
    };
    for (const auto &c : cases) {
        appLogic.callState.store(c.state);
        const ZelUint8 block[4] = {c.flag, 0, 0, 0};
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, c.size ? block : nullptr, c.size));
        Barrier();
        EXPECT_EQ(Frozen(), c.frozen) << "state " << c.state << " flag " << int(c.flag) << " size " << c.size;
    }
}

TEST_F(LogicFrameworkCommands, TheSpeakerManagerRestartsWithTheSameSpeakers)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    const ZelUint32 speakers = EngineCount(kSpeaker);
    ASSERT_GE(speakers, 2u);
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    ZelAudioPlaybackDevice *desk = SpeakerNamed("Desk Speakers");
    ASSERT_NE(desk, nullptr);
    ZelAppRendererControlAudioPlaybackDevice(&app->renderer, desk, ZEL_FALSE, 0);

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr, 0));
    ASSERT_TRUE(WaitLog("ZelAudioPlaybackManagerStart() successful!"));
    Barrier();
    EXPECT_EQ(0u, log_->Count("ZelAudioPlaybackManagerStart() returned error!"));
    EXPECT_EQ(1u, Devices()->audioPlaybackManagerStarted.load());
    EXPECT_EQ(EngineCount(kSpeaker), speakers);
    EXPECT_NE(SpeakerNamed("Desk Speakers"), nullptr);
    EXPECT_EQ(1u, log_->Count("Speaker removed: Desk Speakers"));
    EXPECT_EQ(1u, log_->Count("Speaker added: Desk Speakers"));
    // The renderer let the old speaker go before it was freed.
    EXPECT_EQ(ZelAppRendererGetAudioPlaybackDevice(&app->renderer), nullptr);
}

TEST_F(LogicFrameworkCommands, TheAudioDebugWindowOpensOnlyWithAnObject)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    // The request's own block is never written.
    std::vector<unsigned char> block(16, 0xA5);
    EXPECT_EQ(0u, ShowAudioDebugWindow(&block));
    EXPECT_EQ(std::vector<unsigned char>(16, 0xA5), block);

    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_TRUE(app->audioDebugBuilt);
    EXPECT_EQ(0u, ShowAudioDebugWindow(&block));
    void *window = ZelAudioDebugDialogWaitForWindow(&app->audioDebug);
    EXPECT_NE(window, nullptr);
    // A second ask leaves the open window as it is.
    EXPECT_EQ(0u, ShowAudioDebugWindow(&block));
    EXPECT_EQ(ZelAudioDebugDialogWaitForWindow(&app->audioDebug), window);
    EXPECT_EQ(std::vector<unsigned char>(16, 0xA5), block);
}

} // namespace
