// The host's portal log-in (IN event 1600): refusals without credentials or
// while a log-in runs, and a log-in that first signs the previous user out
// of the portal and then starts the user sign-in against the test portal.
#include <string.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicLecture.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

namespace {

std::vector<unsigned char> Login(const std::string &portal, const std::string &user, const std::string &password,
                                 ZelUint32 value = 2)
{
    std::vector<unsigned char> record(SARVO_CLIENT_LOGIN_RECORD_SIZE, 0);
    memcpy(record.data(), portal.data(), portal.size());
    memcpy(record.data() + 257, user.data(), user.size());
    memcpy(record.data() + 385, password.data(), password.size());
    memcpy(record.data() + 644, &value, sizeof(value));
    return record;
}

std::string TextAt(const std::vector<unsigned char> &block, size_t offset)
{
    return reinterpret_cast<const char *>(block.data() + offset);
}

class LogicGuiLogIn : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        AppLogicCancelSignIn(&appLogic);
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        portal_.reset();
        appLogic.loginState.store(APP_LOGIN_IDLE);
    }
    void Send(const std::vector<unsigned char> &record)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LOGIN, record.data(),
                                         static_cast<ZelUint32>(record.size())));
        out_.Drain();
    }
    std::vector<std::string> Actions()
    {
        std::vector<std::string> seen;
        std::istringstream in(portal_->Output());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("{\"request\": ", 0) != 0) continue;
            const size_t at = line.find("\"soapaction\": \"") + strlen("\"soapaction\": \"");
            seen.push_back(line.substr(at, line.find('"', at) - at));
        }
        return seen;
    }
    bool Saw(const std::string &action)
    {
        for (const std::string &a : Actions())
            if (a.find(action) != std::string::npos) return true;
        return false;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
};

TEST_F(LogicGuiLogIn, RefusedWhileALogInRunsAndWithoutCredentials)
{
    appLogic.loginState.store(APP_LOGIN_RUNNING);
    Send(Login("http://portal.test/", "ann", "pw"));
    EXPECT_EQ(1u, log_->Count("Tried to log-in when loginState = 2"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_LOGIN));
    appLogic.loginState.store(APP_LOGIN_IDLE);
    // A record cut short is refused before anything is signed off.
    std::vector<unsigned char> cut = Login("http://portal.test/", "ann", "pw");
    cut.resize(SARVO_CLIENT_LOGIN_RECORD_SIZE - 4);
    Send(cut);
    EXPECT_EQ(1u, log_->Count("Parameter size is invalid!"));
    EXPECT_EQ(0u, log_->Count("Sending request to sign-out"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_LOGIN));

    struct Case
    {
        const char *user, *password;
    };
    const Case cases[] = {{"ann", ""}, {"", "pw"}};
    size_t n = 0;
    for (const Case &c : cases) {
        Send(Login("http://portal.test/", c.user, c.password));
        ++n;
        const auto login = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN);
        ASSERT_EQ(n, login.size()) << c.user;
        ASSERT_EQ(SARVO_CLIENT_LOGIN_EVENT_SIZE, login.back().block.size());
        EXPECT_EQ(APP_LOGIN_REFUSED_CODE, Word(login.back().block, 0));
        EXPECT_EQ("http://portal.test/", TextAt(login.back().block, 4));
        EXPECT_EQ(c.user, TextAt(login.back().block, 261));
        const auto linked = out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED);
        ASSERT_EQ(n, linked.size());
        EXPECT_EQ(APP_LOGIN_REFUSED_CODE, Word(linked.back().block, 0));
        const auto signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
        ASSERT_EQ(n, signedOut.size());
        EXPECT_EQ(0u, Word(signedOut.back().block, 0));
        EXPECT_EQ(APP_LOGIN_REFUSED_CODE, Word(signedOut.back().block, 4));
        EXPECT_EQ(0u, Word(signedOut.back().block, 8));
        EXPECT_EQ(APP_LOGIN_IDLE, appLogic.loginState.load());
    }
    EXPECT_EQ(2u, log_->Count("Attempted Login with zero length username or password"));
    // No portal was known: no sign-out request.
    EXPECT_EQ(0u, log_->Count("Sending SOAP Logout request"));
    EXPECT_EQ(0u, SoapInterfaceActiveThreadCount());
}

TEST_F(LogicGuiLogIn, SignsThePreviousUserOutOfThePortalAndStartsTheSignIn)
{
    portal_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"}));
    const int port = portal_->WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
    // A previous user signed in to this portal.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "bob"));
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "old-s3cret"));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-s3cret"));

    Send(Login(address, "ann", "new-s3cret"));
    // Started, not refused (the request thread moves the state on at once,
    // so the state itself is no witness here: the portal's requests are).
    EXPECT_EQ(0u, log_->Count("Attempted Login with zero length username or password"));
    EXPECT_NE(APP_LOGIN_CANCELLED, appLogic.loginState.load());
    EXPECT_EQ(1u, log_->Count("Sending request to sign-out"));
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return Saw("Logout") && Saw("GetPortalVersion"); },
                                             std::chrono::seconds(20)))
        << portal_->Output();
    EXPECT_EQ(1u, log_->Count("Sending SOAP Logout request"));
    // The sign-off forgot the previous user.
    EXPECT_STREQ("", AppConfigurationGetUserID(&appConfig));
    // The sign-in ends and reports to the host.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LOGIN, 1);
    for (const std::string &line : log_->Lines()) {
        EXPECT_EQ(std::string::npos, line.find("new-s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("old-s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("tok-s3cret")) << line;
    }
}

// The lecture's raised hand: the host's first byte chooses between raising
// and clearing it at the portal, for the signed-in user.
TEST_F(LogicGuiLogIn, RaisedHandIsRaisedOrClearedAtThePortal)
{
    portal_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"}));
    const int port = portal_->WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-s3cret"));
    // Only in a conference.
    unsigned char raise = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &raise, 1));
    out_.Drain();
    EXPECT_EQ(1u, log_->Count("Soap request 71 is allowed only in connected state. Current state is 0"));
    appLogic.callState.store(APP_STATE_JOINED);
    for (unsigned char selector : {1, 0}) {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &selector, 1));
        const size_t expected = selector == 1 ? 1 : 2;
        EXPECT_TRUE(zeltransporttest::Eventually([&] { return Actions().size() >= expected; },
                                                 std::chrono::seconds(20)))
            << portal_->Output();

    }
    const std::vector<std::string> actions = Actions();
    ASSERT_EQ(2u, actions.size()) << portal_->Output();
    EXPECT_EQ("RaiseHandRequest", actions[0]);
    EXPECT_EQ("UnraiseHandRequest", actions[1]);
    appLogic.callState.store(APP_STATE_IDLE);
    EXPECT_EQ(2u, log_->Count("Sending SOAP LectureClearRaiseHand request"));
    for (const std::string &line : log_->Lines()) EXPECT_EQ(std::string::npos, line.find("tok-s3cret")) << line;
}

}  // namespace
