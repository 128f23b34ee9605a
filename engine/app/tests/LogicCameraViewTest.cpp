// The self view's switch, the camera's settings dialog and the video
// window's position and size reports, over a built application object in a
// joined call state.
#include "AppLogicAppObject.h"
#include "AppLogicCamera.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

class LogicCameraView : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    void StartJoined()
    {
        media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
        StartEngine();
        ASSERT_TRUE(CreateZelAppObj(&appLogic));
        ASSERT_EQ(SelectCamera(&appLogic), 0u);
        appLogic.callState.store(APP_STATE_JOINED);
    }
};

TEST_F(LogicCameraView, PreviewModes)
{
    StartJoined();
    struct Case
    {
        ZelInt32 requested, reported;
    };
    // An illegal mode behaves as 2; mode 3 is the renderer's own mode 3.
    const Case cases[] = {{1, 1}, {5, 2}, {3, 3}, {0, 0}, {-4, 2}};
    for (const Case &c : cases) {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_PREVIEW);
        ZelInt32 record[1] = {c.requested};
        Preview(&appLogic, record);
        EXPECT_EQ(record[0], c.reported);
        const auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_PREVIEW);
        ASSERT_EQ(events.size(), before + 1) << c.requested;
        EXPECT_EQ(Word(events.back().block, 0), static_cast<ZelUint32>(c.reported)) << c.requested;
        EXPECT_EQ(AppConfigurationGetSelfViewPIPStatus(&appConfig), static_cast<ZelUint32>(c.reported));
        EXPECT_EQ(AppLogicGetAppState(&appLogic)->previewMode, static_cast<ZelUint32>(c.reported));
    }
    // Outside a joined call nothing happens.
    appLogic.callState.store(APP_STATE_IDLE);
    ZelInt32 record[1] = {1};
    Preview(&appLogic, record);
    EXPECT_EQ(out_.Count(SARVO_CLIENT_OUT_EVENT_PREVIEW), 5u);
}

// The camera's start and stop after their delay come as internal events to
// the event thread; the start finds the call and the mutes as they are then.
TEST_F(LogicCameraView, DelayedStartAndStopReachTheCapturer)
{
    StartJoined();
    ZelAppCapturer *capturer = &AppLogicGetApp(&appLogic)->capturer;
    ASSERT_NE(ZEL_APP_CAPTURER_STATE_RUNNING, capturer->videoState);
    struct Case
    {
        ZelUint32 event;
        ZelUint8 muted, mutedByServer;
        ZelUint32 callState;
        bool running;
    } cases[] = {
        {APP_INTERNALEVENT_DELAYED_START_CAMERA, 1, 0, APP_STATE_JOINED, false},
        {APP_INTERNALEVENT_DELAYED_START_CAMERA, 0, 1, APP_STATE_JOINED, false},
        {APP_INTERNALEVENT_DELAYED_START_CAMERA, 0, 0, APP_STATE_LEAVING, false},
        {APP_INTERNALEVENT_DELAYED_START_CAMERA, 0, 0, APP_STATE_JOINED, true},
        {APP_INTERNALEVENT_DELAYED_STOP_CAMERA, 0, 0, APP_STATE_JOINED, false},
        {APP_INTERNALEVENT_DELAYED_START_CAMERA, 0, 0, APP_STATE_JOINED, true},
        {APP_INTERNALEVENT_DELAYED_STOP_CAMERA, 1, 0, APP_STATE_LEAVING, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(&c - cases);
        appLogic.mutedVideo.store(c.muted);
        appLogic.mutedServerVideo.store(c.mutedByServer);
        appLogic.callState.store(c.callState);
        ASSERT_TRUE(AppLogicSendInternalEvent(c.event, nullptr, 0, &appLogic));
        ASSERT_NO_FATAL_FAILURE(Barrier());
        EXPECT_EQ(c.running, capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING);
    }
    EXPECT_EQ(0u, log_->Count("Got an unhandled AppInternalEvent!"));
    appLogic.mutedVideo.store(0);
}

TEST_F(LogicCameraView, TheSettingsDialogOpensOnlyInAJoinedCall)
{
    StartJoined();
    EXPECT_EQ(OnGuiSetupCamera(&appLogic), 0u);
    ASSERT_EQ(media::PropertyFramesForTesting().size(), 1u);
    appLogic.callState.store(APP_STATE_IDLE);
    EXPECT_EQ(OnGuiSetupCamera(&appLogic), 0u);
    EXPECT_EQ(media::PropertyFramesForTesting().size(), 1u);
}

TEST_F(LogicCameraView, WindowSizeReports)
{
    StartJoined();
    const ZelInt32 saved[4] = {appLogic.videoRect[0], appLogic.videoRect[1], appLogic.videoRect[2],
                               appLogic.videoRect[3]};
    // Without a layout rectangle nothing is stored, the report still goes.
    memset(appLogic.videoRect, 0, sizeof(appLogic.videoRect));
    const ZelInt32 resize[4] = {10, 20, 640, 360};
    OnGuiResize(resize, &appLogic);
    EXPECT_EQ(appLogic.videoRect[2], 0);
    LogicOnVideoWindowResized(640, 360, &appLogic);
    auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_RESIZED);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].block.size(), 8u);
    EXPECT_EQ(Word(events[0].block, 0), 640u);
    EXPECT_EQ(Word(events[0].block, 4), 360u);
    // With one, the resize stores x, y, x + width, y + height, and the
    // window's report moves its right and bottom edges.
    appLogic.videoRect[0] = 1;
    OnGuiResize(resize, &appLogic);
    EXPECT_EQ((std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4)),
              (std::vector<ZelInt32>{10, 20, 650, 380}));
    LogicOnVideoWindowResized(320, 180, &appLogic);
    EXPECT_EQ((std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4)),
              (std::vector<ZelInt32>{10, 20, 330, 200}));
    // The host may give any origin and extent: the corners stop at the ends
    // of the 32-bit range.
    const ZelInt32 far[4] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    OnGuiResize(far, &appLogic);
    EXPECT_EQ((std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4)),
              (std::vector<ZelInt32>{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}));
    LogicOnVideoWindowResized(UINT32_MAX, 5, &appLogic);
    EXPECT_EQ((std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4)),
              (std::vector<ZelInt32>{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN + 5}));
    const ZelInt32 back[4] = {INT32_MIN, 0, INT32_MIN, -1};
    OnGuiResize(back, &appLogic);
    EXPECT_EQ((std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4)),
              (std::vector<ZelInt32>{INT32_MIN, 0, INT32_MIN, -1}));
    memcpy(appLogic.videoRect, saved, sizeof(saved));
}

// The host's seventh optional-feature byte reaches the renderer each time a
// call's media start: its tiles then take no pointer input.
TEST_F(LogicCameraView, TileInputFollowsTheOptionalFeatureByteAtEachMediaStart)
{
    StartJoined();
    SarvoClientFeatureControl features;
    for (const ZelUint8 off : {ZelUint8{1}, ZelUint8{0}, ZelUint8{2}}) {
        SarvoClientFeatureControlConstructDefault(&features);
        features.tileInputOff = off;
        ASSERT_TRUE(SarvoClientSetOptionalFeatures(&features));
        StartMedia(&appLogic);
        ASSERT_NE(AppLogicGetApp(&appLogic), nullptr);
        EXPECT_EQ(__atomic_load_n(&AppLogicGetApp(&appLogic)->renderer.tileInputDisabled, __ATOMIC_RELAXED),
                  off != 0 ? 1 : 0)
            << int(off);
    }
    SarvoClientSetOptionalFeatures(SarvoClientFeatureControlConstructDefault(&features));
}

}  // namespace
