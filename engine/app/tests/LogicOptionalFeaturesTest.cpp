// The host's optional features as the engine reads them: lecture mode as
// offered to the portal at each start, and the portal interface at every
// request.
#include <string.h>

#include <string>

#include "ApiTestSupport.h"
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

}  // namespace
