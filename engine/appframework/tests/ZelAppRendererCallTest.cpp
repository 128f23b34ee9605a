// The renderer attached to a real app participant on loopback: the slots it
// takes, the echo canceller's reset, and the per-call reset reading the
// media session's receive bandwidth through the default call operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelAppRenderer.h"
#include "ZelClientMediaSessionState.h"
#include "ZelCoreTestSupport.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

// Binding with port 0 makes the kernel choose an unused port, and getsockname reads the choice
// back. The socket is closed before returning so that the participant can bind that port itself.
int FreeTcpPort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

// The framework is initialised once for the whole suite, while video, UI and the resource monitor
// are set up afresh for each test. The participant is a fixture member, not a local, so TearDown
// still destroys it when an ASSERT leaves a test early.
class ZelAppRendererCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelAppFrameworkInitialize()); }
    static void TearDownTestSuite() { ZelAppFrameworkUninitialize(); }
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelResourceMonitorConstruct(&monitor_), nullptr);
    }
    void TearDown() override
    {
        // Teardown mirrors setup in reverse: the participant goes first, while the modules
        // initialised in SetUp are still up.
        DropParticipant();
        ZelResourceMonitorDestruct(&monitor_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
    }
    // An app participant listening on a free loopback port.
    void MakeParticipant()
    {
        const std::string uri = "scxp:127.0.0.1:" + std::to_string(FreeTcpPort()) + ";transport=TCP";
        ASSERT_NE(ZelUriConstructCStr(&localUri_, uri.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelVector_ZelTransportAddressConstructDefault(&signaling_, ZelAllocatorGetDefault());
        ZelVector_ZelTransportAddressConstructDefault(&media_, ZelAllocatorGetDefault());
        // Set only once the URI and both lists exist. If the URI fails to parse, the ASSERT
        // returns with the flag false and DropParticipant leaves them alone; if only the
        // participant fails below, they are still released.
        addressed_ = true;
        // An ASSERT inside this lambda returns from the lambda only, so MakeParticipant carries on
        // after a bad address; the recorded failure is what stops the calling test.
        auto push = [](ZelVector_ZelTransportAddress *list, ZelTransport *transport, const std::string &text) {
            ZelTransportAddress a;
            ASSERT_NE(nullptr,
                      ZelTransportAddressConstructFromString(&a, transport, text.data(), (ZelUint32)text.size()));
            ZelVector_ZelTransportAddressPushBack(list, &a);
            ZelTransportAddressDestruct(&a);
        };
        push(&signaling_, ZelAppGetTcpTransport(), uri.substr(5, uri.find(';') - 5));
        push(&media_, ZelAppGetUdpTransport(), "127.0.0.1:0");
        ASSERT_EQ(ZEL_APP_PARTICIPANT_OK,
                  ZelAppParticipantConstructEx(&participant_, "tester", &localUri_, &signaling_, &media_, ZEL_FALSE,
                                               nullptr, 0, 0, nullptr, nullptr, nullptr));
    }
    // Can be called repeatedly: the null pointer and the cleared flag turn a further call into a
    // no-op, so tests drop the participant themselves and TearDown calls this again. The addresses
    // go after the participant that was constructed from them.
    void DropParticipant()
    {
        if (participant_ != nullptr)
            ZelAppParticipantDestruct(&participant_);
        participant_ = nullptr;
        if (addressed_)
        {
            ZelVector_ZelTransportAddressDestruct(&media_);
            ZelVector_ZelTransportAddressDestruct(&signaling_);
            ZelUriDestruct(&localUri_);
        }
        addressed_ = false;
    }
    ZelResourceMonitor monitor_;
    ZelAppParticipant *participant_ = nullptr;
    ZelUri localUri_;
    ZelVector_ZelTransportAddress signaling_, media_;
    // True while localUri_, signaling_ and media_ are constructed and need destructing.
    bool addressed_ = false;
};

TEST_F(ZelAppRendererCallTest, AttachesToAnAppParticipantAndResetsThroughItsMediaSession)
{
    // A fatal failure in a helper ends only that helper; this macro ends the test too, before it
    // uses a null participant.
    ASSERT_NO_FATAL_FAILURE(MakeParticipant());
    // A reference to the fixture's pointer, not a copy, so DropParticipant's reset to null shows
    // here as well.
    ZelAppParticipant *&participant = participant_;

    const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
    ZelAppRenderer renderer;
    ASSERT_NE(ZelAppRendererConstruct(&renderer, 0, 0, 0, &options, 16, 0, &monitor_, "Me", nullptr, nullptr,
                                      nullptr, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelAppRendererAttachParticipant(&renderer, &participant));
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&participant);
    EXPECT_EQ(renderer.localParticipant, lp);
    EXPECT_EQ(renderer.echoCanceller, ZelAppParticipantGetAes(&participant));
    EXPECT_EQ(lp->renderer, &renderer);
    EXPECT_EQ(lp->callbacks.participantAdded, &ZelAppRendererOnParticipantAdded);
    EXPECT_EQ(lp->callbacks.participantRemoved, &ZelAppRendererOnParticipantRemoved);
    EXPECT_EQ(lp->callbacks.decoderCreated, &ZelAppRendererOnDecoderCreated);
    // A renderer that is already attached refuses another attachment, even to the same
    // participant.
    EXPECT_FALSE(ZelAppRendererAttachParticipant(&renderer, &participant));

    // The user's receive bandwidth reaches the media session, and the reset
    // takes it from there before it returns to the initial state.
    ZelAppRendererResetReceiveBandwidth(&renderer, 2000000);
    EXPECT_EQ(ZelClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession), 2000000u);
    // Created right before the reset, so the single match counted below comes from the reset
    // alone.
    zeltest::CapturingListener log;
    ZelAppRendererReset(&renderer);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Bandwidth decode limit new = 20000000 PPS & old = 1000000000 PPS. BW for "
                                            "Audio = 0 BPS. Max participants = 15.")
                  .size(),
              1u);
    // The fields are back at their starting values by now, so the figures used on the way can be
    // checked only through the log message above.
    EXPECT_EQ(renderer.averageReceiveBandwidth, ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN);
    EXPECT_EQ(renderer.decodeLimit, -1);
    // No estimate yet: the unknown bandwidth, not all ones.
    for (int i = 0; i < 2; ++i)
    {
        // Backdates the last check so that the call is not skipped as too recent. It is set again
        // on each pass because the check itself may move it forward.
        renderer.lastBandwidthCheck = -2000000000;
        ZelAppRendererCheckResources(&renderer);
        EXPECT_EQ(renderer.averageReceiveBandwidth, ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN);
    }

    // The link is cut while both sides still exist, since the local participant holds a pointer to
    // this renderer; only then are the two destroyed.
    EXPECT_TRUE(ZelAppRendererDetachParticipant(&renderer));
    DropParticipant();
    ZelAppRendererDestruct(&renderer);
}

// The renderer spends the call's receive estimate, so joining a call, by
// attachment or at construction, switches its media session's report on.
TEST_F(ZelAppRendererCallTest, JoiningACallSwitchesOnItsReceiveBandwidthReport)
{
    for (const bool atConstruction : {false, true})
    {
        SCOPED_TRACE(atConstruction ? "at construction" : "by attachment");
        ASSERT_NO_FATAL_FAILURE(MakeParticipant());
        ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&participant_);
        ASSERT_NE(lp->mediaSession.state, nullptr);
        // The baseline: constructing a participant leaves the report off, so the 1 expected below
        // must come from joining.
        EXPECT_EQ(lp->mediaSession.state->receiveBandwidthReporting, 0);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer renderer;
        ASSERT_NE(ZelAppRendererConstruct(&renderer, 0, 0, 0, &options, 16, 0, &monitor_, "Me", nullptr,
                                          atConstruction ? &participant_ : nullptr, nullptr, ZEL_TRUE, ZEL_TRUE,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        // In the other pass the constructor has already joined the call, and a second attachment
        // would return false.
        if (!atConstruction)
        {
            EXPECT_TRUE(ZelAppRendererAttachParticipant(&renderer, &participant_));
        }
        EXPECT_EQ(renderer.localParticipant, lp);
        EXPECT_EQ(lp->mediaSession.state->receiveBandwidthReporting, 1);
        EXPECT_TRUE(ZelAppRendererDetachParticipant(&renderer));
        // The next pass constructs into the same fixture members, so this pass's participant and
        // addresses must be released first.
        DropParticipant();
        ZelAppRendererDestruct(&renderer);
    }
}

}  // namespace
