// The host's optional features as the engine reads them: lecture mode as
// offered to the portal at each start, and the portal interface at every
// request.
#include <string.h>

#include <string>

#include "ApiTestSupport.h"
#include "AppLogicDevices.h"
#include "AppLogicFrameworkCommands.h"
#include "AppYcsoapClient.h"
#include "SarvoClientInternal.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTransportTestSupport.h"

namespace {

class LogicOptionalFeatures : public EngineFolders
{
  protected:
    void TearDown() override
    {
        {
            // The portal requests a test let through may still run: the
            // stop waits for them on the virtual clock, which moves here.
            ClockPump pump;
            SarvoClientStop();
        }
        EngineFolders::TearDown();
        SarvoClientFeatureControl defaults;
        SarvoClientSetOptionalFeatures(SarvoClientFeatureControlConstructDefault(&defaults));
    }
    static void SetFeatures(ZelUint8 lectureModeOff, ZelUint8 portalInterfaceOff)
    {
        SarvoClientFeatureControl features;
        SarvoClientFeatureControlConstructDefault(&features);
        features.lectureModeOff = lectureModeOff;
        features.portalInterfaceOff = portalInterfaceOff;
        ASSERT_TRUE(SarvoClientSetOptionalFeatures(&features));
    }
    OutRecorder out_;
};

// Each start tells the portal client whether lecture mode is offered; any
// non-zero byte switches it off, and a change waits for the next start.
TEST_F(LogicOptionalFeatures, LectureModeIsOfferedUnlessTheFirstByteIsSet)
{
    const struct
    {
        ZelUint8 byte;
        bool offered;
    } cases[] = {{1, false}, {0, true}, {2, false}, {255, false}, {0, true}};
    for (const auto &c : cases) {
        SetFeatures(c.byte, 0);
        ASSERT_TRUE(Start(&out_)) << int(c.byte);
        EXPECT_EQ(c.offered, AppYcsoapGetEndpointEnableFlag() != ZEL_FALSE) << int(c.byte);
        // Changed while started: the portal client keeps what the start gave.
        SetFeatures(c.offered ? 1 : 0, 0);
        EXPECT_EQ(c.offered, AppYcsoapGetEndpointEnableFlag() != ZEL_FALSE) << int(c.byte);
        SarvoClientStop();
    }
}

// The sixth byte refuses every portal request from the next one on, set
// while the engine runs; cleared again, requests are not refused.
TEST_F(LogicOptionalFeatures, PortalInterfaceOffRefusesTheNextRequests)
{
    SetFeatures(0, 0);
    ASSERT_TRUE(Start(&out_));
    const std::string refused = "SOAP interface to SarvoPortal is disabled. Ignoring SOAP request 12";
    SarvoClientPrivateSoapRequest search;
    memset(&search, 0, sizeof search);
    search.type = 12;
    search.requestId = 77;
    const ZelUint32 limit = 10;
    memcpy(search.fields + 4, &limit, 4);
    const struct
    {
        ZelUint8 byte;
        bool refused;
    } cases[] = {{0, false}, {1, true}, {7, true}, {0, false}};
    LogRecorder log;
    size_t expected = 0;
    for (const auto &c : cases) {
        SetFeatures(0, c.byte);
        // The host's own request path, handled on the event thread.
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &search, sizeof search));
        out_.Drain();
        if (c.refused) {
            // The portal layer's own entry answers the refusal at once.
            EXPECT_FALSE(SarvoClientSoapInterfaceMakeSoapRequestSized(&appLogic, &search, sizeof search, "", "ann",
                                                                      "secret", nullptr));
            expected += 2;
        }
        EXPECT_EQ(expected, log.Count(refused)) << int(c.byte);
    }
}

// Bytes 1 to 3 leave the microphone, speaker and camera managers out of
// the start; a change while started waits for the next start.
TEST_F(LogicOptionalFeatures, DeviceManagerBytesLeaveTheirManagersOut)
{
    const struct
    {
        ZelUint8 microphones, speakers, cameras;
    } cases[] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 255}, {1, 1, 1}, {0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.microphones) << " " << int(c.speakers) << " " << int(c.cameras));
        SarvoClientFeatureControl features;
        SarvoClientFeatureControlConstructDefault(&features);
        features.audioCaptureOff = c.microphones;
        features.audioPlaybackOff = c.speakers;
        features.videoCaptureOff = c.cameras;
        ASSERT_TRUE(SarvoClientSetOptionalFeatures(&features));
        ASSERT_TRUE(Start(&out_));
        AppLogicDevices *devices = AppLogicGetDevices(&appLogic);
        EXPECT_EQ(c.microphones == 0, devices->audioCapturerManagerStarted.load() != 0);
        EXPECT_EQ(c.speakers == 0, devices->audioPlaybackManagerStarted.load() != 0);
        EXPECT_EQ(c.cameras == 0, devices->videoManagerStarted.load() != 0);
        // The host's restart of the speaker manager leaves one left out alone.
        OnGuiRestartDeviceManagerSpeaker(&appLogic);
        EXPECT_EQ(c.speakers == 0, devices->audioPlaybackManagerStarted.load() != 0);
        // Cleared while started: nothing changes until the next start.
        SarvoClientFeatureControlConstructDefault(&features);
        ASSERT_TRUE(SarvoClientSetOptionalFeatures(&features));
        EXPECT_EQ(c.microphones == 0, devices->audioCapturerManagerStarted.load() != 0);
        SarvoClientStop();
    }
}

}  // namespace
