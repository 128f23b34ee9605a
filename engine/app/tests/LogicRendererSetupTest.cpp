// The renderer as the application object builds it: the participant-name
// setting decides whether the scene shows names, and the renderer font is
// the name drawn for the local user; the host's monitor layout, label and
// background reach the renderer, and each new renderer gets the stored
// layout and label.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicInCall.h"
#include "SarvoClientInternal.h"
#include "ZelTransportTestSupport.h"

namespace {

class LogicRendererSetup : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        // The start sets up the log: its listeners come after.
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        DestroyZelAppObj(&appLogic);
        memset(appLogic.videoRect, 0, sizeof(appLogic.videoRect));
        AppLogicAppState *state = AppLogicGetAppState(&appLogic);
        state->rendererFontSet = 0;
        state->rendererFont[0] = 0;
        state->manualRenderingMode = 0;
        AppConfigurationSetShowConfParticipantName(&appConfig, 1);
        appLogic.roomSystem = 0;
        AppLogicInCall *inCall = AppLogicGetInCall(&appLogic);
        inCall->labelSet.store(0);
        memset(inCall->labelText, 0, sizeof(inCall->labelText));
        inCall->monitorMode = 0;
        inCall->monitorLayoutStored = 0;
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
    }
    // An application object whose scene is made but never rendered (manual
    // rendering: the render thread, which paces itself on the test clock,
    // never starts).
    static void Build()
    {
        const ZelInt32 rect[4] = {0, 0, 640, 360};
        memcpy(appLogic.videoRect, rect, sizeof(rect));
        AppLogicGetAppState(&appLogic)->manualRenderingMode = 1;
        ASSERT_TRUE(CreateZelAppObj(&appLogic));
    }
    // An IN event, handled once its log line counts count.
    void SendAndWait(ZelUint32 id, const void *block, ZelUint32 size, const std::string &line, size_t count)
    {
        ASSERT_TRUE(SarvoClientSendEvent(id, block, size));
        EXPECT_TRUE(zeltransporttest::Eventually([&] { return log_->Count(line) >= count; })) << line;
    }
    // A background picture of width x height, handled once its thread ended.
    void SendBackground(ZelUint32 width, ZelUint32 height)
    {
        const size_t before = log_->Count("Set background for conference window");
        SarvoClientPrivateInEventSetBackground record = {ZEL_FOURCC('B', 'G', 'R', 'A'), width, height,
                                                         malloc(width * height * 4)};
        memset(record.pixels, 0x80, width * height * 4);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &record, sizeof(record)));
        ASSERT_TRUE(zeltransporttest::Eventually([&] {
            return log_->Count("Set background for conference window") > before && !AppLogicBackgroundRunning();
        }));
    }
    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

TEST_F(LogicRendererSetup, TheNameSettingAndTheFontReachTheRenderersScene)
{
    struct Case
    {
        ZelUint32 showNames;
        bool fontSet;
        const char *selfName;
    } cases[] = {{1, true, "Sans"}, {0, false, ""}};
    for (const Case &c : cases)
    {
        const ZelInt32 rect[4] = {0, 0, 640, 360};
        memcpy(appLogic.videoRect, rect, sizeof(rect));
        AppLogicAppState *state = AppLogicGetAppState(&appLogic);
        // Manual rendering: the scene is made but its render thread, which
        // paces itself on the test clock, never starts.
        state->manualRenderingMode = 1;
        state->rendererFontSet = c.fontSet ? 1 : 0;
        snprintf(state->rendererFont, sizeof(state->rendererFont), "%s", "Sans");
        ASSERT_TRUE(AppConfigurationSetShowConfParticipantName(&appConfig, c.showNames));
        ASSERT_TRUE(CreateZelAppObj(&appLogic));
        ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
        ASSERT_NE(renderer->scene, nullptr);
        EXPECT_EQ(renderer->tilesScene.controls.participantNames, c.showNames) << c.showNames;
        ASSERT_NE(renderer->selfNode, nullptr);
        EXPECT_STREQ(renderer->selfNode->name, c.selfName) << c.showNames;
        DestroyZelAppObj(&appLogic);
    }
}

// A room system's monitor layout goes to the renderer as it comes, and the
// layout a mode 2 record stored goes to every renderer built after it, with
// mode 2 even after a mode 1 record; elsewhere the events change nothing.
TEST_F(LogicRendererSetup, TheStoredMonitorLayoutReachesEachNewRenderer)
{
    const std::string layout = "Monitors: mode 2 (7, 8)", single = "Monitors: mode 1";
    for (const bool room : {true, false})
    {
        SCOPED_TRACE(room ? "room system" : "desktop");
        const size_t layoutBefore = log_->Count(layout), singleBefore = log_->Count(single);
        appLogic.roomSystem = room ? 1 : 0;
        Build();
        const ZelUint32 twoScreens[3] = {2, 7, 8};
        unsigned char oneScreen[APP_MONITORS_RECORD_SIZE] = {};
        oneScreen[4] = 1;
        if (room)
        {
            SendAndWait(SARVO_CLIENT_IN_EVENT_SET_MONITORS, twoScreens, sizeof(twoScreens), layout, layoutBefore + 1);
            DestroyZelAppObj(&appLogic);
            Build();
            EXPECT_EQ(layoutBefore + 2, log_->Count(layout));
            SendAndWait(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, oneScreen, sizeof(oneScreen), single,
                        singleBefore + 1);
            DestroyZelAppObj(&appLogic);
            Build();
            EXPECT_EQ(layoutBefore + 3, log_->Count(layout));
        }
        else
        {
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_MONITORS, twoScreens, sizeof(twoScreens)));
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, oneScreen, sizeof(oneScreen)));
            // Events are handled in order: once the background after them
            // was, they were.
            SendBackground(4, 4);
            DestroyZelAppObj(&appLogic);
            Build();
            EXPECT_EQ(layoutBefore, log_->Count(layout));
            EXPECT_EQ(singleBefore, log_->Count(single));
        }
        DestroyZelAppObj(&appLogic);
    }
}

// The host's label goes to the renderer, white on dark grey, when there is
// an application object, and to every renderer built after it.
TEST_F(LogicRendererSetup, TheLabelReachesTheRendererAndEachNewOne)
{
    unsigned char block[APP_LABEL_SIZE] = {};
    memcpy(block + 4, "Lobby", 5);
    const std::string drawn = "Label \"Lobby\" in (250, 250, 250) on (50, 50, 50)";
    // Before any object: kept only.
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LABEL, block, sizeof(block)));
    EXPECT_EQ(0u, log_->Count(drawn));
    Build();
    EXPECT_EQ(1u, log_->Count(drawn));
    memcpy(block + 4, "Hall", 5);
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LABEL, block, sizeof(block)));
    EXPECT_EQ(1u, log_->Count("Label \"Hall\" in (250, 250, 250) on (50, 50, 50)"));
    DestroyZelAppObj(&appLogic);
    Build();
    EXPECT_EQ(2u, log_->Count("Label \"Hall\" in (250, 250, 250) on (50, 50, 50)"));
    EXPECT_EQ(1u, log_->Count(drawn));
}

// The background picture goes to the renderer each time the thread builds
// it, when there is an application object.
TEST_F(LogicRendererSetup, TheBackgroundPictureReachesTheRenderer)
{
    for (const bool object : {false, true})
    {
        SCOPED_TRACE(object ? "with an object" : "without");
        if (object)
            Build();
        const size_t before = log_->Count("Background of 16x8");
        SendBackground(16, 8);
        // Outside a call the thread applies the picture once, then once more.
        EXPECT_EQ(before + (object ? 2u : 0u), log_->Count("Background of 16x8"));
        if (object)
            DestroyZelAppObj(&appLogic);
    }
}

}  // namespace
