// The return from a guest session to the signed-in user when the manager
// unbinds the guest: the endpoint is linked to the user again at the test
// portal and the link's answer restarts the manager client; without a
// signed-in user the endpoint stays signed out.
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicEvents.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelProtocolConstants.h"
#include "ZelTransportTestSupport.h"

namespace {

// Stands in for the manager client: counts its starts, drops what is sent.
struct CountingManager
{
    std::atomic<int> starts{0};
    static ZelBool Start(const AppEpmpClientStartParams *, void *context)
    {
        ++static_cast<CountingManager *>(context)->starts;
        return ZEL_TRUE;
    }
    static ZelBool Yes(void *) { return ZEL_TRUE; }
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_DIRECT; }
    static ZelBool Participant(char *out, ZelUint32 size, void *)
    {
        snprintf(out, size, "%s", "ep-3");
        return ZEL_TRUE;
    }
    static ZelBool Send(const void *, ZelUint32, void *) { return ZEL_TRUE; }
};

class LogicGuestReturn : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        const AppLogicManagerClient client = {&CountingManager::Start, &CountingManager::Yes,
                                              &CountingManager::Yes,   &CountingManager::No,
                                              &CountingManager::Type,  &CountingManager::Participant,
                                              &CountingManager::Send,  &manager_};
        AppLogicSetManagerClientForTest(&client);
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        portal_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"}));
        port_ = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        AppLogicGetManager(&appLogic)->guestMode.store(0);
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        portal_.reset();
        AppLogicSetManagerClientForTest(nullptr);
    }
    void Drain()
    {
        const size_t acknowledged = out_.Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        out_.WaitFor(1100, acknowledged + 1);
    }
    // The user signed in through the host, registered, then a guest
    // session took the endpoint over.
    void SignedInUserInAGuestSession()
    {
        SarvoClientPortalSignInRecord record;
        memset(&record, 0, sizeof(record));
        snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", "127.0.0.1");
        snprintf(record.managerPort, sizeof(record.managerPort), "%s", "17993");
        snprintf(record.userName, sizeof(record.userName), "%s", "alice");
        snprintf(record.password, sizeof(record.password), "%s", "pw-s3cret");
        snprintf(record.portalAddress, sizeof(record.portalAddress), "http://127.0.0.1:%d/services/", port_);
        snprintf(record.managerIdentity, sizeof(record.managerIdentity), "%s", "sm1");
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
        ASSERT_TRUE(AppLogicOnEpmpEvent(APP_EPMP_EVENT_REGISTERED, nullptr, 0, &appLogic));
        Drain();
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-s3cret"));
        AppLogicGetManager(&appLogic)->guestMode.store(1);
        appLogic.loginState.store(APP_LOGIN_IDLE);
    }
    void Unbind(unsigned id)
    {
        const std::string request = "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\"><Request><RequestID>" +
                                    std::to_string(id) + "</RequestID><UnbindUser/></Request></YCAP20:Root>";
        ASSERT_TRUE(AppLogicYcapReceive(request.data(), static_cast<ZelUint32>(request.size()), &appLogic));
    }
    bool PortalSaw(const std::string &action)
    {
        return portal_->Output().find("\"soapaction\": \"" + action + "\"") != std::string::npos;
    }
    bool Logged(const std::string &line) { return log_->Count(line) > 0; }

    CountingManager manager_;
    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
    int port_ = 0;
};

TEST_F(LogicGuestReturn, UnboundGuestLinksTheSignedInUserAgainAndRestartsTheManager)
{
    SignedInUserInAGuestSession();
    const int starts = manager_.starts.load();
    Unbind(70);
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Logged("Restarted SM connection after End point is linked"); },
                                             std::chrono::seconds(30)))
        << portal_->Output();
    Drain();
    EXPECT_TRUE(PortalSaw("linkEndpoint"));
    EXPECT_EQ(1u, log_->Count("Initiating request for link end point after Guest user is disconnected"));
    EXPECT_EQ(starts + 1, manager_.starts.load());
    EXPECT_EQ(0u, AppLogicGetManager(&appLogic)->guestMode.load());
    EXPECT_EQ(0u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING).back().block, 0));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT));
    EXPECT_STREQ("alice", AppConfigurationGetUserID(&appConfig));
    for (const std::string &line : log_->Lines()) {
        EXPECT_EQ(std::string::npos, line.find("pw-s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("tok-s3cret")) << line;
    }
}

TEST_F(LogicGuestReturn, WithoutASignedInUserTheEndpointStaysSignedOut)
{
    SignedInUserInAGuestSession();
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, ""));
    const int starts = manager_.starts.load();
    Unbind(71);
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return Logged("No user signedin information after guest disconnected - will remain in logedout state"); },
        std::chrono::seconds(30)));
    Drain();
    EXPECT_EQ(0u, log_->Count("Initiating request for link end point after Guest user is disconnected"));
    EXPECT_EQ(starts, manager_.starts.load());
    EXPECT_FALSE(PortalSaw("linkEndpoint"));
    EXPECT_EQ(0u, AppLogicGetEndpointStatus(&appLogic));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT));
}

}  // namespace
