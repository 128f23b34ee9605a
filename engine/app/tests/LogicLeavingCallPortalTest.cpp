// A portal request that starts a call, made while a real call is leaving:
// the logic refuses it (no portal request goes out) and the call ends as it
// would without it.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicPortalAccount.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapRecords.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

class LogicLeavingCallPortal : public LogicCallTest
{
  protected:
    // Moves the virtual clock about a millisecond per real millisecond
    // until done holds (the router answers on real time); false after two
    // minutes.
    template <typename Done>
    bool PumpAtRealPace(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(LogicLeavingCallPortal, ACallStartingRequestWhileLeavingIsRefused)
{
    SignInToManager();
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, "http://127.0.0.1:1/services/"));
    RouterPeer router(LeaveHoldingRouter());
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return LogHas("returned from ZelAppParticipantLeave()"); }))
        << Trace();
    Drain();
    ASSERT_EQ(APP_STATE_LEAVING, static_cast<ZelUint32>(appLogic.callState.load()));

    // The host's join by room key (type 58).
    std::vector<unsigned char> join(481, 0);
    join[0] = 58;
    snprintf(reinterpret_cast<char *>(&join[12]), 128, "%s", "key-1");
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, join.data(),
                                     static_cast<ZelUint32>(join.size())));
    Drain();
    const std::string refused =
        "Current state is " + std::to_string(APP_STATE_LEAVING) + " and therefore we can not process request=58";
    EXPECT_EQ(1u, log_->Count(refused)) << Trace();
    EXPECT_EQ(0u, SoapInterfaceActiveThreadCount());

    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(PumpAtRealPace([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ(APP_STATE_IDLE, static_cast<ZelUint32>(appLogic.callState.load()));
    ASSERT_TRUE(router.Bye());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace
