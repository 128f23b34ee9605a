// The host's requests for the renderer's optional action (102401) and its
// statistics overlay (102526): refused without the framework object, done on
// the object a camera test builds.
#include <string.h>

#include <vector>

#include "AppLogicAppObject.h"
#include "AppLogicInCall.h"
#include "AppLogicQueries.h"
#include "LogicDeviceSupport.h"
#include "ZelTilesScene.h"

namespace {

using namespace logicdevicetest;

class LogicRendererRequests : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        LogicDevicesTest::TearDown();
        memset(appLogic.videoRect, 0, sizeof(appLogic.videoRect));
    }
    // The request on a block of guard bytes, which it must leave as they are.
    ZelUint32 Ask(ZelUint32 id)
    {
        std::vector<unsigned char> block(16, 0xA5);
        const ZelUint32 result = SarvoClientSendRequest(id, block.data(), static_cast<ZelUint32>(block.size()));
        EXPECT_EQ(std::vector<unsigned char>(16, 0xA5), block) << id;
        return result;
    }
    static bool StatisticsShown(ZelTilesScene *scene)
    {
        ZelMutexLock(&scene->lock);
        const bool shown = scene->controls.statistics != 0;
        ZelMutexUnlock(&scene->lock);
        return shown;
    }
    ZelUint32 CameraTest(ZelUint32 action)
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        EXPECT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, &action, sizeof(action)));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
        return Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS)[before].block, 8);
    }
};

TEST_F(LogicRendererRequests, TheOverlayAndTheActionNeedTheFrameworkObject)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
    StartEngine();
    ASSERT_EQ(nullptr, AppLogicGetApp(&appLogic));
    EXPECT_EQ(1u, Ask(SARVO_CLIENT_REQUEST_RENDERER_ACTION));
    EXPECT_EQ(1u, Ask(SARVO_CLIENT_REQUEST_SHOW_STATISTICS));

    // The host's video area, so that the renderer has a scene to draw.
    ZelUint32 rect[4] = {0, 0, 640, 360};
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, rect, sizeof(rect)));
    ASSERT_EQ(1u, CameraTest(1));  // started
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(nullptr, app);
    ZelTilesScene *scene = ZelAppRendererGetScene(&app->renderer);
    ASSERT_NE(nullptr, scene);
    EXPECT_FALSE(StatisticsShown(scene));
    EXPECT_EQ(0u, Ask(SARVO_CLIENT_REQUEST_RENDERER_ACTION));
    EXPECT_FALSE(StatisticsShown(scene)) << "the action is not the overlay";
    EXPECT_EQ(0u, Ask(SARVO_CLIENT_REQUEST_SHOW_STATISTICS));
    EXPECT_TRUE(StatisticsShown(scene));
    EXPECT_EQ(1u, CameraTest(2));  // stopped
}

}  // namespace
