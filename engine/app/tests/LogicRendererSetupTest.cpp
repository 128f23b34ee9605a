// The renderer as the application object builds it: the participant-name
// setting decides whether the scene shows names, and the renderer font is
// the name drawn for the local user.
#include <gtest/gtest.h>

#include <cstring>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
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
        ClockPump pump;
        EngineFolders::TearDown();
    }
    OutRecorder out_;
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

}  // namespace
